// From the command line, read once, to the command that it names.

#include "cli/Commands.h"
#include "cli/Failure.h"
#include "cli/Help.h"
#include "cli/Host.h"
#include "cli/LogGuard.h"
#include "cli/Registry.h"
#include "io/EInOutError.h"
#include "Version.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace brennic::cli {

namespace {

// One line saying what is wrong and where to read more; in JSON mode the
// result that says so as well.
int Usage(Output& out, const std::string& reason)
{
    if (out.Json()) {
        Result result;
        result.Set(Conclusion::Usage, kExitUsage);
        result.error = reason;
        out.Event(result);
    }
    WriteLine(Stream::Error, "brennic-cli: " + Printable(reason));
    WriteLine(Stream::Error, "Try 'brennic-cli --help'.");
    return kExitUsage;
}

// Refuses a log that names a file the command works with, before the log is
// opened: opening it would already create or change that file. A batch's
// rows come from its manifest, read before.
void RefuseLogOnCommandFiles(const CommandLine& line, const BatchManifest* batch)
{
    if (!line.log)
        return;
    std::vector<RunFile> files;
    line.spec->addFiles(files, line, batch);
    RefuseLogOn(*line.log, files);
}

// --registry, else the environment's registry for a command that takes one.
std::optional<std::string> RegistryPlace(const CommandLine& line)
{
    if (line.registry)
        return line.registry;
    if (!(line.spec->options & kOptRegistry))
        return std::nullopt;
    const char* place = std::getenv(kRegistryVariable);
    if (!place || !*place)
        return std::nullopt;
    return std::string(place);
}

} // namespace

int RunCommandLine(int argc, const char* const* argv, bool& json)
{
    const CommandLine line = ParseCommandLine(argc, argv);
    json = line.json;
    if (line.help) {
        WriteText(Stream::Out, HelpFor(line.spec));
        return kExitDone;
    }
    if (line.version) {
        // Appended one by one: g++ 12 sees an overflow that is not there in
        // the chain of + (-Warray-bounds).
        std::string text = kTitle;
        text.append(" (").append(kRevisionText).append(")");
        WriteLine(Stream::Out, text);
        return kExitDone;
    }
    Output out(line.json);
    if (!line.error.empty())
        return Usage(out, line.error);

    // Read before the log is opened, and only once.
    std::optional<BatchManifest> batch;
    if (line.command == Command::Batch)
        batch = LoadBatch(line.manifest);
    try {
        RefuseLogOnCommandFiles(line, batch ? &*batch : nullptr);
    } catch (const LogOnRunFile& e) {
        return Usage(out, e.what());
    }

    // The log is opened before anything can change, so a log that cannot be
    // written stops the run while there is nothing to record.
    std::unique_ptr<AuditLog> log;
    if (line.log) {
        try {
            log = std::make_unique<AuditLog>(*line.log);
        } catch (EInOutError& e) {
            e.SetFile(*line.log);
            Result result(line.commandName);
            result.SetFailure();
            result.logError = result.error;
            if (out.Json()) {
                out.Event(result);
            } else {
                out.Error(ErrorLine("log " + *line.log, result.error.value_or("")));
                if (result.reason)
                    out.Error("brennic-cli: " + *result.reason);
            }
            return kExitIO;
        }
    }

    // The registry too is reached before anything can change: a run never
    // takes a key as free because its registry could not be asked.
    std::unique_ptr<RunRegistry> registry;
    if (const std::optional<std::string> place = RegistryPlace(line)) {
        try {
            registry = std::make_unique<RunRegistry>(*place);
        } catch (const registry::RegistryError& e) {
            Result result(line.commandName);
            result.Set(Conclusion::Failed, kExitIO);
            result.error = e.what();
            result.registryError = e.what();
            if (out.Json())
                out.Event(result);
            else
                out.Error(std::string("brennic-cli: ") + e.what());
            return kExitIO;
        }
    }

    Context ctx{out, log.get(), line.strict};
    ctx.uniqueKeys = line.uniqueKeys || registry;
    ctx.registry = registry.get();
    try {
        return line.spec->run(ctx, line, batch ? &*batch : nullptr);
    } catch (const UsageError& e) {
        return Usage(out, e.what());
    } catch (const LogOnRunFile& e) {
        return Usage(out, e.what());
    }
}

} // namespace brennic::cli
