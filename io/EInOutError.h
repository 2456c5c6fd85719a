#pragma once
// The one error type of the checked file routines. A failed open, size query,
// transfer or close throws it; nothing in the merge core catches it, so it
// reaches whichever front end started the operation.

#include <stdexcept>
#include <string>

namespace brennic {

// Codes with a text of their own; every other code reads "I/O error N".
enum IOCode : int {
    kCloseRefused = 1,
    kFileNotFound = 2,
    kInvalidFilename = 3,
    kTooManyOpenFiles = 4,
    kAccessDenied = 5,
    kInvalidHandle = 6,
    // Another run held the firmware longer than a run waits for it.
    kFileInUse = 32,
    kReadBeyondEnd = 100,
    kDiskFull = 101,
    kInvalidNumericInput = 106,
    // Ours alone: a firmware or backup that is a device, pipe or folder, and
    // a firmware name that leads to its own backup. Neither is written.
    kNotRegularFile = 150,
    kSameFile = 151,
    // Ours alone: a rebase's journal (FIRMWARE.rebasing) that is no journal
    // brennic wrote, or one cut short; no run reads on from it.
    kForeignJournal = 152,
};

class EInOutError : public std::runtime_error {
public:
    // Text chosen by the code, as users of these tools have always seen it.
    explicit EInOutError(int code);
    // For system errors that have no code of their own: the text keeps the
    // system's number even where that number is also one of ours.
    EInOutError(int code, const std::string& text);

    int ErrorCode() const noexcept { return code_; }

    // The error a code's own text stands for, with why it came, for a front
    // end that can say more than the error box (which shows the text alone).
    static EInOutError Because(int code, const std::string& reason);
    // Empty unless the error was made with Because().
    const std::string& Reason() const noexcept { return reason_; }

    // The file the error is about, once a caller that knows it has said so;
    // empty until then. The text never names it: the window shows the text
    // alone, exactly as it always has. The first caller to name it wins, as
    // it stands nearest to the failed call.
    const std::string& File() const noexcept { return file_; }
    void SetFile(const std::string& file)
    {
        if (file_.empty())
            file_ = file;
    }
    // For the rare caller that knows better than the failed file: a backup
    // that was never made stands for the firmware there was nothing to copy
    // from.
    void ReplaceFile(const std::string& file) { file_ = file; }

    // Maps an errno value of the C library onto our codes, on every system
    // (on POSIX, SystemError() is this). Looks at no file: with
    // `folderMissing` a missing file is an invalid name (3), as when the
    // folder of the name does not exist.
    static EInOutError FromErrno(int err, bool folderMissing = false);

private:
    int code_;
    std::string reason_;
    std::string file_;
};

// Runs `step`; an EInOutError it throws leaves naming `file` (unless a
// nearer caller named one already).
template <class Step>
decltype(auto) AboutFile(const std::string& file, Step&& step)
{
    try {
        return step();
    } catch (EInOutError& e) {
        e.SetFile(file);
        throw;
    }
}

// `error`, naming `file` unless it names one already; for a throw.
inline EInOutError NamingFile(const std::string& file, EInOutError error)
{
    error.SetFile(file);
    return error;
}

// The error of a refused system call, by the system's own number: errno on
// POSIX, GetLastError() on Windows. Each system's half maps its own numbers.
EInOutError SystemError(int code);

std::string IOErrorText(int code);

// How an error that ends a command is shown to its user: a full stop is added
// unless the text already ends in "." or in a character that sorts below it
// (so "File not found" gains one and a text ending in "!" keeps its mark).
std::string ErrorBoxText(const std::string& text);

} // namespace brennic
