// Outside text (torrent and file names, paths, update texts) made safe for widgets: plain
// text, escaped tool tips, doubled "&".
#pragma once

#include <QString>

// Outside text (torrent and file names, folder paths, texts from the update host) handed to
// widgets that would otherwise read it as markup or as a shortcut.
//
// Tool tips: Qt shows a tool tip that looks like markup as rich text and loads the files its
// <img> tags name, so a name is always given as escaped rich text that shows it literally,
// blanks and line breaks kept; an empty text stays empty (no tool tip):
//   PlainToolTip("a <img src=x> & b")  ->  "<p style='white-space:pre-wrap'>a &lt;img src=x&gt; &amp; b</p>"
//   PlainToolTip("")                   ->  ""
// Buttons, check boxes and menu items: "&" marks the next letter as the Alt shortcut, so
// every "&" is doubled and the text keeps no shortcut:
//   NoMnemonic("Tom & Jerry/a&b.txt")  ->  "Tom && Jerry/a&&b.txt"
QString PlainToolTip(const QString& aText);
QString NoMnemonic(const QString& aText);
