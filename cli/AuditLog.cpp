/*
 * Guards the log twice: a recursive mutex between this process's threads, then the file's own
 * lock, which a Hold keeps across several calls.
 */
#include "cli/AuditLog.h"

#include <utility>

namespace brennic::cli {

AuditLog::AuditLog(const std::string& path) : name_(path), file_(path) {}

AuditLog::~AuditLog() = default;

bool AuditLog::Append(const std::string& line)
{
    const std::lock_guard<std::recursive_mutex> threads(mutex_);
    const bool torn = file_.Append(line + "\n");
    // Stays set through later whole appends until TakeTorn() clears it.
    torn_ = torn_ || torn;
    return torn;
}

bool AuditLog::TakeTorn()
{
    const std::lock_guard<std::recursive_mutex> threads(mutex_);
    return std::exchange(torn_, false);
}

AuditLog::Hold::Hold(AuditLog& log) : log_(log), threads_(log.mutex_)
{
    log_.file_.Lock();
}

// The body runs before threads_ is destroyed, so the file is unlocked while the mutex is still
// held.
AuditLog::Hold::~Hold() { log_.file_.Unlock(); }

std::string AuditLog::Hold::Read() { return log_.file_.ReadAll(); }

KeyLogIndex& AuditLog::Hold::Index()
{
    log_.index_.Feed(log_.file_.ReadFrom(log_.index_.Fed()));
    return log_.index_;
}

} // namespace brennic::cli
