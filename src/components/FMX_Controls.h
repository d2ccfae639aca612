// Small building blocks of the self-drawn windows: panels, rectangles, image buttons.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

// Small building blocks of the self-drawn windows.

// A panel that draws its style-sheet look (looked up by its style name) unless its opacity is 0.
// An opacity of 0 keeps it reacting to the mouse, so invisible frame grips still work.
class TPanel : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString styleLookup READ StyleLookup WRITE SetStyleLookup)

 public:
  explicit TPanel(QWidget* aParent = nullptr, const QString& aName = QString());

  int Tag = 0;
  QString StyleLookup() const { return FStyleLookup; }
  void SetStyleLookup(const QString& aValue);
  double Opacity() const { return FOpacity; }
  void SetOpacity(double aValue);
  // Hit-testing: false lets the mouse pass through.
  bool HitTest() const { return !testAttribute(Qt::WA_TransparentForMouseEvents); }
  void SetHitTest(bool aValue) { setAttribute(Qt::WA_TransparentForMouseEvents, !aValue); }

 protected:
  void paintEvent(QPaintEvent* aEvent) override;

 private:
  QString FStyleLookup;
  double FOpacity = 1.0;
};

// A filled, outlined rectangle with rounded corners; never takes the mouse.
class TRectangle : public QWidget {
  Q_OBJECT

 public:
  explicit TRectangle(QWidget* aParent = nullptr, const QString& aName = QString());

  QColor Fill = QColor(0xFF, 0xFF, 0xFF);
  QColor Stroke = QColor(0xFF, 0x00, 0x00, 0x00);
  double XRadius = 0;
  double YRadius = 0;
  bool RoundTop = true;
  bool RoundBottom = true;

 protected:
  void paintEvent(QPaintEvent* aEvent) override;
};
