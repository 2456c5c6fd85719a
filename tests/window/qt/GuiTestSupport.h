#pragma once
// What the window tests share: a driver that answers the real modal dialogs
// and boxes once they are ready for input, the answers it gives, and files
// to merge.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <deque>
#include <functional>

namespace guitest {

inline const QString kTitle = QStringLiteral("Brennic v. 0.2");

// One answer to one modal window.
using Answer = std::function<void(QWidget*)>;

// Answers the modal windows that open while it lives, in order of opening,
// one answer each. It records every modal window it meets in `seen`:
//   a file dialog as its object name ("OpenDialog1"),
//   a message box as "Message: TEXT", the error box as "Error: TEXT".
// A window is answered once it is the active modal window, so that no key
// or click goes to a window that does not take input yet. A window with no
// answer left is recorded, then cancelled, so that a test that opens more
// than it expects fails instead of hanging; so is a window that is still
// open long after its answer, followed by "Still open", and one that never
// becomes active, followed by "Never active".
class ModalDriver : public QObject {
public:
    explicit ModalDriver(std::deque<Answer> answers = {});
    ~ModalDriver() override;

    void Add(Answer answer) { answers_.push_back(std::move(answer)); }
    std::size_t Unused() const { return answers_.size(); }

    QStringList seen;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void AnswerShown(QPointer<QWidget> modal);

    std::deque<Answer> answers_;
};

QString Describe(QWidget* modal);

// File dialogs.
Answer Cancel();                         // the Cancel button
Answer TypeName(const QString& name);    // types into the name box, then Open
Answer PickFile(const QString& name);    // clicks the file in the list, then Open
// Message and error boxes.
Answer PressOk();                        // the OK button
Answer PressKey(int key);                // a key pressed in the box
// Runs `inspect` on the window, then gives it `then`.
Answer Inspect(std::function<void(QWidget*)> inspect, Answer then);

// Files of the three kinds (or any size), each byte a function of its
// offset and `seed`, so that files and regions tell apart.
QByteArray Pattern(qint64 size, int seed);
void WriteFile(const QString& path, const QByteArray& bytes);
QByteArray ReadFile(const QString& path);

} // namespace guitest

// main() for a Qt Test class run inside our application object.
#define BRENNIC_GUI_TEST_MAIN(TestClass)                                                          \
    int main(int argc, char** argv)                                                               \
    {                                                                                             \
        brennic::TApplication application(argv[0]);                                              \
        brennic::Application->Initialize();                                                      \
        brennic::Application->Title = guitest::kTitle.toStdString();                                         \
        TestClass test;                                                                           \
        return QTest::qExec(&test, argc, argv);                                                   \
    }
