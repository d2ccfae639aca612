#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QLabel window(QStringLiteral("MorvaneTorrent"));
  window.setWindowTitle(QStringLiteral("MorvaneTorrent"));
  window.resize(480, 200);
  window.show();
  return app.exec();
}
