// TOpenDialog over Qt's own file dialog, and the names it returns as the
// file routines take them.

#include "widgets/Widgets.h"
#include "widgets/qt/Native.h"
#include "widgets/qt/Parts.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>

namespace brennic {

namespace {

bool IsPattern(const QString& name)
{
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
}

// Qt's own file dialog, with one change: a pattern confirmed in the name box
// filters the list instead of being returned as a file name.
class OpenFileDialog : public QFileDialog {
public:
    explicit OpenFileDialog(QWidget* parent) : QFileDialog(parent) {}

    QLineEdit* NameBox() const { return findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); }

    void accept() override
    {
        QLineEdit* box = NameBox();
        if (box && IsPattern(box->text())) {
            setNameFilter(QFileInfo(box->text()).fileName());
            if (QFileInfo(box->text()).fileName() != box->text())
                setDirectory(QFileInfo(directory(), box->text()).absolutePath());
            return;
        }
        QFileDialog::accept();
    }
};

// What Qt's file dialogs remember from one showing to the next, for the life
// of the process.
QByteArray& FileDialogMemory()
{
    static QByteArray memory;
    return memory;
}

} // namespace

bool TOpenDialog::Execute()
{
    OpenFileDialog dialog(Owner() ? Native::Widget(*Owner()) : nullptr);
    if (!FileDialogMemory().isEmpty())
        dialog.restoreState(FileDialogMemory());
    SetObjectName(&dialog, Name());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::DontResolveSymlinks);
    // Any name is taken, whether or not it exists.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setSizeGripEnabled(true);
    for (const char* part : {"fileTypeCombo", "fileTypeLabel"}) {
        if (QWidget* w = dialog.findChild<QWidget*>(QLatin1String(part)))
            w->hide();
    }

    // Start from the last confirmed name: its folder, its name in the box. A
    // bare name (the starting pattern) starts in the current folder.
    const QString lastName = ToQt(FileName);
    const QFileInfo last(lastName);
    const bool bare = !lastName.contains(QLatin1Char('/'));
    dialog.setDirectory(bare ? QDir::currentPath() : last.absolutePath());
    dialog.setNameFilter(IsPattern(last.fileName()) ? last.fileName() : QStringLiteral("*"));
    if (QLineEdit* box = dialog.NameBox()) {
        box->setMaxLength(MaxFileNameLength);
        box->setText(last.fileName());
    }

    const int result = dialog.exec();
    FileDialogMemory() = dialog.saveState();
    if (result != QDialog::Accepted)
        return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return false;
    FileName = FromQt(chosen.front());
    return true;
}

std::string FileSystemName(const std::string& text)
{
    return QFile::encodeName(ToQt(text)).toStdString();
}

} // namespace brennic
