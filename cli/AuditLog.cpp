#include "cli/AuditLog.h"

namespace brennic::cli {

AuditLog::AuditLog(const std::string& path) : name_(path), file_(path) {}

AuditLog::~AuditLog() = default;

bool AuditLog::Append(const std::string& line)
{
    const std::lock_guard<std::recursive_mutex> threads(mutex_);
    return file_.Append(line + "\n");
}

AuditLog::Hold::Hold(AuditLog& log) : log_(log), threads_(log.mutex_)
{
    log_.file_.Lock();
}

AuditLog::Hold::~Hold() { log_.file_.Unlock(); }

std::string AuditLog::Hold::Read() { return log_.file_.ReadAll(); }

} // namespace brennic::cli
