#include "cli/Help.h"

#include "cli/Registry.h"

#include <sstream>

namespace brennic::cli {

namespace {

// What the program is, between the usage lines and the commands.
const char* const kAbout =
    "\n"
    "Rebuilds FIRMWARE (1,703,936 bytes) with the settings of DATA (262,144 bytes)\n"
    "and/or the keys of KEYS (65,536 bytes). The first run backs FIRMWARE up to\n"
    "FIRMWARE.backup (settings) or FIRMWARE.backup1 (keys); later runs rebuild\n"
    "from that backup. Runs on the same firmware take turns. Whatever the exit\n"
    "status, FIRMWARE holds either its old content or the whole new image.\n"
    "\n";

// The options and the exit status, after the commands.
const char* const kOptionsAndExit =
    "\n"
    "Options:\n"
    "  --json       One JSON object per line on standard output instead of text\n"
    "               (" BRENNIC_JSON_DOC ").\n"
    "                 brennic-cli status fw.bin --json\n"
    "  --log FILE   Appends one JSON record of the run to FILE, which is opened\n"
    "               before anything changes (a log that cannot be opened ends the\n"
    "               run, exit 2). FILE must be none of the files the run works\n"
    "               with (firmware, backups, inputs, manifest, batch rows' files),\n"
    "               by any name: exit 64 before anything is opened.\n"
    "               Each record, as each --json result, names every file by its\n"
    "               absolute path too and tells the working folder, the login\n"
    "               user (the one behind sudo) and the effective user; a batch's\n"
    "               rows and summary carry its id (new every run) and the\n"
    "               manifest's absolute path.\n"
    "                 brennic-cli add-settings fw.bin settings.bin --log runs.jsonl\n"
    "  --strict     Refuses an operation (exit 3, nothing changed) when its backup\n"
    "               exists and FIRMWARE is not built on it, or when the run would\n"
    "               put a region an earlier run of the other family wrote back to\n"
    "               the backup's.\n"
    "                 brennic-cli add-keys fw.bin keys.bin --strict\n"
    "  --unique-keys  With --log FILE, for add-keys, add-keys-and-settings, check\n"
    "               of those and batch: refuses (exit 3, nothing changed) a key\n"
    "               file that FILE records as written into another firmware, with\n"
    "               that record's time and firmware; batch refuses a manifest whose\n"
    "               rows write one key file into two firmware (exit 65). Key bytes\n"
    "               are never shown. Meant for one station and up to about 20,000\n"
    "               records; past that, --registry.\n"
    "                 brennic-cli add-keys fw.bin k.bin --unique-keys --log runs.jsonl\n"
    "  --registry PLACE\n"
    "               For the operations, check and batch (default: the environment\n"
    "               variable BRENNIC_REGISTRY): the key registry, a SQLite file\n"
    "               made by `brennic-cli registry init PLACE`, or a PostgreSQL\n"
    "               connection (postgresql://... or \"host=... dbname=...\"). Every\n"
    "               key is held to it: a key file written into or reserved for\n"
    "               another firmware is refused (exit 3, nothing changed); the\n"
    "               run reserves its key before it writes and confirms it after;\n"
    "               every operation's run is recorded. A registry that cannot be\n"
    "               used ends the run before anything is written (exit 2).\n"
    "                 brennic-cli add-keys fw.bin k.bin --registry line3.db\n"
    "  --keys FILE, --data FILE, --force\n"
    "               extract only: the files to write, and leave to replace ones\n"
    "               that exist.\n"
    "  --regions keys|settings|keys,settings\n"
    "               rebase only: the regions to carry from FIRMWARE.\n"
    "  --keep N, --older-than DAYS, --include-newest, --dry-run\n"
    "               prune only: the N newest of each kind stay; only files older\n"
    "               than DAYS go; the newest goes too; list, remove nothing.\n"
    "  --unit U, --key FILE, --firmware FILE\n"
    "               registry find only: the unit, the key file (by its SHA-256)\n"
    "               or the firmware (by its real path) whose runs to show.\n"
    "  --csv, --since T\n"
    "               registry export only: CSV on standard output; only the runs\n"
    "               from T on (UTC, as the log writes times: 2026-12-01,\n"
    "               2026-12-01T08:00:00Z).\n"
    "  --help, -h   This text; after a command, that command's help.\n"
    "  --version    The program's name and version.\n"
    "  --           Every argument after it is a name, even one starting with -,\n"
    "               wherever it stands.\n"
    "\n"
    "Exit status: 0, 1, 2, 3, 4, 5, 6, 64, 65 or 70:\n"
    "  0   done; check: up to date; status: nothing to warn about\n"
    "  1   an input of the wrong size (its message on standard error, then the\n"
    "      file, its size and the size expected); registry find: nothing matches\n"
    "  2   a file operation failed (its text on standard error, after the name\n"
    "      of the file); status: FIRMWARE does not exist; prune: a file could not\n"
    "      be removed (the others were); registry: the registry cannot be used\n"
    "      (missing, without its tables, of a newer version, unreachable);\n"
    "      --registry: it cannot be used (nothing written), or could not confirm\n"
    "      a key or take a record (said on standard error)\n"
    "  3   check: FIRMWARE differs; status: a different image is in place, or a\n"
    "      rebase is unfinished; --strict refused the operation; --unique-keys\n"
    "      or --registry refused the key file; rebase: an unfinished rebase onto another base\n"
    "      stands; extract: an output exists already; batch --check: a row\n"
    "      differs or would be refused; prune: a rebase is unfinished (nothing\n"
    "      removed); registry import: a key file in two firmware (each conflict\n"
    "      listed; the rest imported)\n"
    "  4   batch: at least one row failed or was refused; batch --check: a row\n"
    "      could not be answered\n"
    "  5   the new image is in place, but the system did not confirm that it\n"
    "      reached the disk (said on standard error); batch: no row failed,\n"
    "      and some were not confirmed\n"
    "  6   done, but FIRMWARE was not built on its backup (a new release was\n"
    "      copied over a stamped unit): the image that was there is kept as\n"
    "      FIRMWARE.replaced and FIRMWARE now holds the backup's older release;\n"
    "      it outweighs 5; batch: no row failed, and some kept a replaced image\n"
    "  64  wrong usage (one line saying what is wrong), a --log FILE that is one\n"
    "      of the run's files among it\n"
    "  65  batch: the manifest is not valid (its line and the reason on\n"
    "      standard error; on Windows also one that is not UTF-8); with\n"
    "      --unique-keys, two rows write one key file into two firmware\n"
    "  70  an unexpected failure, such as running out of memory (one line on\n"
    "      standard error)\n"
    "  128+N  batch: ended by signal N (SIGINT, SIGTERM, SIGHUP) once the rows\n"
    "      running had ended and the total was written\n";

// `text` in lines of at most 78 characters, broken between words.
std::string Wrapped(const std::string& text)
{
    std::istringstream words(text);
    std::string out, line;
    for (std::string word; words >> word;) {
        if (!line.empty() && line.size() + 1 + word.size() > 78) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return out + line + "\n";
}

} // namespace

std::string Usage()
{
    std::string text;
    for (const CommandSpec* spec : Registry()) {
        std::istringstream lines(spec->usage);
        for (std::string line; std::getline(lines, line);)
            text += (text.empty() ? "usage: brennic-cli " : "       brennic-cli ") + line + "\n";
    }
    text += "       brennic-cli [COMMAND] --help | --version\n";
    text += Wrapped("Every command also takes --json and --log FILE; " + CommandsTaking(kOptStrict) +
                    " also take --strict. Options may stand anywhere and are written out in "
                    "full; a value follows as the next argument or after \"=\" (--log "
                    "runs.jsonl, --log=runs.jsonl; -j 4, -j4, --jobs=4).");
    text += kAbout;
    text += "Commands:\n";
    for (const CommandSpec* spec : Registry())
        if (spec->overview)
            text += spec->overview;
    return text + kOptionsAndExit;
}

std::string HelpFor(const CommandSpec* spec)
{
    if (!spec)
        return Usage();
    std::string options = "Options: --json, --log FILE";
    if (spec->options & kOptStrict)
        options += ", --strict";
    return std::string(spec->help) + options + ", -- (brennic-cli --help tells more).\n";
}

} // namespace brennic::cli
