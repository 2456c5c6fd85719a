// Measures the design needs from the fonts and the window manager, where
// Qt's own would be off by a few pixels.

#include "widgets/qt/Native.h"

#include <QApplication>
#include <QByteArray>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QRawFont>
#include <QStyle>

namespace brennic {

namespace {

quint16 BigEndian16(const QByteArray& table, int at)
{
    return static_cast<quint16>((static_cast<quint8>(table[at]) << 8) |
                                static_cast<quint8>(table[at + 1]));
}

} // namespace

int CaptionWidth(const QString& caption)
{
    // The title bar is the window manager's: its font and buttons are not
    // Qt's to know. The system's title font in bold is as wide as the
    // common ones draw a caption, and five squares of a title bar's height
    // leave room for the icon, three buttons and the margins between them.
    QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    font.setBold(true);
    const int bar = QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
    return QFontMetrics(font).horizontalAdvance(caption) + 5 * bar;
}

int TextHeight(const QFont& font)
{
    // The design's text height is the ascent and descent of the font's
    // OS/2 table (usWinAscent, usWinDescent). Qt may measure from the typo
    // fields of the same table instead, which leaves Tahoma two pixels short.
    constexpr int kWinAscentAt = 74; // usWinAscent, then usWinDescent
    const QRawFont raw = QRawFont::fromFont(font);
    const QByteArray os2 = raw.isValid() ? raw.fontTable("OS/2") : QByteArray();
    if (os2.size() < kWinAscentAt + 4 || raw.unitsPerEm() <= 0)
        return QFontMetrics(font).height();
    const qreal scale = raw.pixelSize() / raw.unitsPerEm();
    return qRound(BigEndian16(os2, kWinAscentAt) * scale) +
           qRound(BigEndian16(os2, kWinAscentAt + 2) * scale);
}

} // namespace brennic
