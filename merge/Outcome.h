#pragma once
// What every command of the core answers: one typed result, from the core
// to the edge. The window turns it into its status lines and boxes, the
// command line into text or JSON; nothing reads its own printed lines back.

#include "io/EInOutError.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brennic {

// How a command ended. The exit status of each is the command line's, and
// is the same for every command.
enum class Verdict {
    Done,     // did what it was asked (exit 0; 5 when not confirmed on disk;
              // the command line's 6 when an image was kept first)
    UpToDate, // check: the firmware already holds it (0)
    Differs,  // check: it does not (3)
    Warning,  // status: something the user must hear of (3)
    Refused,  // a rule of the run said no before anything changed (3)
    Rejected, // a file of the wrong size (1)
    Failed,   // a file operation failed (2)
};

inline constexpr int kExitDone = 0;
inline constexpr int kExitSize = 1;
inline constexpr int kExitIO = 2;
inline constexpr int kExitDiffers = 3;
// The new files are in place, but the system did not confirm that they
// reached the disk: a power cut now might bring the old ones back.
inline constexpr int kExitNotDurable = 5;

const char* VerdictName(Verdict verdict);

struct Outcome {
    Verdict verdict = Verdict::Done;
    // The size message (Rejected), why it was refused (Refused), or what a
    // done run has to say.
    std::string message;
    // The file the message or error is about, and for a size message that
    // file's size and the size expected.
    std::string file;
    std::optional<std::uint64_t> fileSize;
    std::uint64_t expectedSize = 0;
    // Failed: the error, naming its file.
    std::optional<EInOutError> error;
    // Each file a run kept under another name before it went on, and that
    // name.
    std::vector<std::pair<std::string, std::string>> kept;
    // Whether the system confirmed the run's new names on disk.
    bool durable = true;

    int Exit() const;

    // Ends with a size message about `file`, taking its size as it stands.
    void Reject(const std::string& text, const std::string& file, std::uint64_t expected);
    void Refuse(const std::string& why)
    {
        verdict = Verdict::Refused;
        message = why;
    }
    void Fail(const EInOutError& e);
};

} // namespace brennic
