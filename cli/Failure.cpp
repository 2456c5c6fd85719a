#include "cli/Failure.h"

#include "cli/ExitCodes.h"
#include "cli/Output.h"
#include "io/EInOutError.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <filesystem>
#include <system_error>

namespace brennic::cli {

namespace {

std::filesystem::path PathOf(const std::string& name)
{
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

} // namespace

Failure CurrentFailure()
{
    try {
        throw;
    } catch (const EInOutError& e) {
        Failure f{"failed", kExitIO, ErrorBoxText(e.what()), e.ErrorCode(), e.Reason(), e.File()};
        if (f.reason.empty() && f.code == kInvalidFilename)
            f.reason = MissingFolderReason(f.file);
        return f;
    } catch (const std::exception& e) {
        return {"internal-error", kExitSoftware, ErrorBoxText(e.what()), std::nullopt, {}, {}};
    } catch (...) {
        return {"internal-error", kExitSoftware, "An unexpected failure.", std::nullopt, {}, {}};
    }
}

void SetFailure(nlohmann::ordered_json& result)
{
    const Failure failure = CurrentFailure();
    SetOutcome(result, failure.outcome, failure.exit);
    result["error"] = failure.error;
    if (failure.code)
        result["code"] = *failure.code;
    if (!failure.file.empty())
        SetFile(result, failure.file);
    if (!failure.reason.empty())
        result["reason"] = failure.reason;
}

std::string ErrorLine(const std::string& file, const std::string& text)
{
    return "brennic-cli: " + (file.empty() ? std::string() : file + ": ") + text;
}

std::string MissingFolderReason(const std::string& file)
{
    if (file.empty())
        return {};
    const std::filesystem::path folder = PathOf(file).parent_path();
    if (folder.empty())
        return {};
    std::error_code ec;
    const auto st = std::filesystem::status(folder, ec);
    if (st.type() != std::filesystem::file_type::not_found)
        return {};
    const std::u8string text = folder.u8string();
    return "the folder " + std::string(text.begin(), text.end()) + " does not exist";
}

} // namespace brennic::cli
