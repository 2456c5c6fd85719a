#include "widgets/ProgramIcon.h"
#include "widgets/qt/Native.h"
#include "widgets/qt/ProgramPicture.h"

#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

QImage ProgramPicture(int size)
{
    QImage picture(size, size, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    // Everything below is in the pixels of the 32 x 32 design.
    p.scale(size / 32.0, size / 32.0);

    // The chip: a dark body with four pins on each side.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x9a, 0xa4, 0xae));
    for (int i = 0; i < 4; ++i) {
        const int at = 7 + i * 5;
        p.drawRect(at, 2, 3, 4);
        p.drawRect(at, 26, 3, 4);
        p.drawRect(2, at, 4, 3);
        p.drawRect(26, at, 4, 3);
    }
    p.setBrush(QColor(0x2b, 0x3a, 0x4a));
    p.drawRoundedRect(QRectF(5, 5, 22, 22), 3, 3);
    p.setBrush(QColor(0x4f, 0x6b, 0x86));
    p.drawEllipse(QPointF(9.5, 9.5), 1.5, 1.5);

    // The key: a gold bow with a hole, a shaft and two bits.
    const QColor gold(0xf2, 0xb7, 0x2c);
    p.setBrush(gold);
    p.setPen(QPen(QColor(0x8a, 0x5a, 0x00), 1));
    QPainterPath key;
    key.addEllipse(QPointF(11.5, 20.5), 5, 5);
    key.addRect(15, 19, 12, 3);
    key.addRect(21, 22, 2, 3);
    key.addRect(24, 22, 2, 4);
    key.setFillRule(Qt::WindingFill);
    p.drawPath(key.simplified());
    p.setBrush(QColor(0x2b, 0x3a, 0x4a));
    p.drawEllipse(QPointF(10.5, 20.5), 1.8, 1.8);
    p.end();
    return picture;
}

brennic::TIcon ProgramIcon()
{
    return brennic::Native::MakeIcon(QIcon(QPixmap::fromImage(ProgramPicture(32))));
}
