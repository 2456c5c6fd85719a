// Build-time tool: writes the program's picture as the PNG files of the
// hicolor icon theme, from the same code that gives the window its icon.
//
//   brennic-icon-files FOLDER NAME SIZE...
//
// writes FOLDER/SIZExSIZE/apps/NAME.png for each size.
//
//   brennic-icon-files --ico FILE
//
// writes the Windows program's icon, the one 32 x 32 picture, as FILE (the
// Windows build cannot run this tool, so widgets/win32/brennic.ico is made
// with it and kept in the tree; the window test holds the two together).

#include "widgets/qt/ProgramPicture.h"

#include <QDir>
#include <QImage>
#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc == 3 && QString::fromLatin1(argv[1]) == QLatin1String("--ico")) {
        if (!ProgramPicture(32).save(QString::fromLocal8Bit(argv[2]), "ICO")) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
            return 1;
        }
        return 0;
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s FOLDER NAME SIZE... | --ico FILE\n", argv[0]);
        return 64;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    for (int i = 3; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(folder).arg(size);
        const QString file = QStringLiteral("%1/%2.png").arg(dir, name);
        if (size <= 0 || !QDir().mkpath(dir) || !ProgramPicture(size).save(file, "PNG")) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], qPrintable(file));
            return 1;
        }
    }
    return 0;
}
