// The window program started as a user starts it from a terminal: --help and
// --version answered without a display, and a session without one told so in
// one line instead of ending inside the toolkit.

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

namespace {

const QString kProgram = QStringLiteral(BRENNIC_WINDOW_EXE);
const QString kUsage = QStringLiteral("Usage: brennic [--help | --version]\n");
const QString kVersion = QStringLiteral("Brennic v. 0.2\n");

// The session as it is over ssh: no display of any kind and no platform
// named for the toolkit.
QProcessEnvironment WithoutDisplay()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QLatin1String(name));
    return environment;
}

struct Ran {
    int status = -1;
    bool crashed = false;
    QString out, err;
};

Ran Run(const QStringList& arguments, const QProcessEnvironment& environment)
{
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(kProgram, arguments);
    Ran ran;
    // Without a limit: a program that opened a window would be ended by the
    // test's own time limit, and fail there.
    if (!program.waitForFinished(-1))
        return ran;
    ran.crashed = program.exitStatus() != QProcess::NormalExit;
    ran.status = program.exitCode();
    ran.out = QString::fromUtf8(program.readAllStandardOutput());
    ran.err = QString::fromUtf8(program.readAllStandardError());
    return ran;
}

} // namespace

class ProgramTest : public QObject {
    Q_OBJECT

private slots:
    void answersWithoutDisplay_data();
    void answersWithoutDisplay();
    void displayThatCannotBeReached();
};

void ProgramTest::answersWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err"); // the start of the one line, when not empty

    const QString noDisplay = QStringLiteral("brennic: no display to open the window on");
    // clang-format off
    QTest::newRow("--version")             << QStringList{"--version"}           << 0 << kVersion << QString();
    QTest::newRow("--help")                << QStringList{"--help"}              << 0 << kUsage   << QString();
    QTest::newRow("-h")                    << QStringList{"-h"}                  << 0 << kUsage   << QString();
    QTest::newRow("--version after a name") << QStringList{"fw.bin", "--version"} << 0 << kVersion << QString();
    QTest::newRow("no arguments")          << QStringList{}                      << 1 << QString() << noDisplay;
    QTest::newRow("a name")                << QStringList{"fw.bin"}              << 1 << QString() << noDisplay;
    // clang-format on
}

void ProgramTest::answersWithoutDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);

    const Ran ran = Run(arguments, WithoutDisplay());
    QVERIFY(!ran.crashed);
    QCOMPARE(ran.status, status);
    if (status == 0) {
        // The help's first line, or the whole version line.
        QVERIFY2(ran.out.startsWith(out), qPrintable(ran.out));
        QCOMPARE(ran.err, QString());
    } else {
        QCOMPARE(ran.out, QString());
        QVERIFY2(ran.err.startsWith(err), qPrintable(ran.err));
        QCOMPARE(ran.err.count(QLatin1Char('\n')), 1);
        QVERIFY(ran.err.endsWith(QLatin1Char('\n')));
    }
}

void ProgramTest::displayThatCannotBeReached()
{
    // A display named but not there, as after a closed X forwarding: the
    // program ends with status 1 and says so on its last line.
    int number = 900;
    while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
        ++number;
    const QString display = QStringLiteral(":%1").arg(number);
    QProcessEnvironment environment = WithoutDisplay();
    environment.insert(QStringLiteral("DISPLAY"), display);

    const Ran ran = Run({}, environment);
    QVERIFY2(!ran.crashed, qPrintable(ran.err));
    QCOMPARE(ran.status, 1);
    QCOMPARE(ran.out, QString());
    const QStringList lines = ran.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.last(), QStringLiteral("brennic: cannot open the window: the display %1 cannot be used")
                               .arg(display));
}

QTEST_GUILESS_MAIN(ProgramTest)

#include "ProgramTest.moc"
