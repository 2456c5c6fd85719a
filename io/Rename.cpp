/*
 * Writes a file under a temporary name, then publishes it. The constructor learns the old file's
 * traits and makes the temporary, Write fills it, and Publish finishes it before the name moves.
 */
#include "io/Rename.h"

#include "io/CheckedFile.h"
#include "io/EInOutError.h"
#include "io/SystemHalf.h"
#include "io/TempFile.h"

#include <algorithm>

namespace brennic {

NewFile::NewFile(const std::string& name, const std::string& like) : name_(name)
{
    AboutFile(name_, [&] {
        CheckNameLength(name);
        // Done before the temporary is made, so a refusal here leaves none behind.
        kept_ = LearnOldFile(like.empty() ? name : FollowLinks(like));
        file_ = std::make_unique<TempFile>(name);
    });
}

NewFile::~NewFile() = default;

void NewFile::Write(const void* bytes, std::size_t size)
{
    AboutFile(name_, [&] { WriteAll(bytes, size); });
}

void NewFile::WriteAll(const void* bytes, std::size_t size)
{
    const auto* at = static_cast<const unsigned char*>(bytes);
    for (std::size_t left = size; left > 0;) {
        // WriteSome may take less than asked. If it takes all, 600000 bytes go as 262144, 262144
        // and 75712.
        const std::size_t put = WriteSome(file_->Native(), at, std::min(left, kBufferSize));
        // Without this, a medium that takes nothing would keep the loop turning forever.
        if (put == 0)
            throw EInOutError(kDiskFull);
        at += put;
        left -= put;
    }
}

void NewFile::Publish()
{
    AboutFile(name_, [&] {
        FinishNewFile(*file_, *kept_);
        file_->Publish(true);
    });
}

void WriteNewFile(const std::string& name, const void* bytes, std::size_t size,
                  const std::string& like)
{
    NewFile file(name, like);
    file.Write(bytes, size);
    file.Publish();
}

} // namespace brennic
