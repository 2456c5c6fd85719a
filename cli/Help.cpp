#include "cli/Help.h"

namespace brennic::cli {

const char* const kUsage =
    "usage: brennic-cli add-settings [--] FIRMWARE DATA\n"
    "       brennic-cli add-keys [--] FIRMWARE KEYS\n"
    "       brennic-cli add-keys-and-settings [--] FIRMWARE DATA KEYS\n"
    "       brennic-cli check OPERATION FIRMWARE INPUT...\n"
    "       brennic-cli restore FIRMWARE [--from .backup|.backup1]\n"
    "       brennic-cli status FIRMWARE...\n"
    "       brennic-cli layout\n"
    "       brennic-cli batch MANIFEST [-j N]\n"
    "       brennic-cli batch --check MANIFEST [-j N]\n"
    "       brennic-cli rebase FIRMWARE NEW_BASE [--regions keys,settings]\n"
    "       brennic-cli [COMMAND] --help | --version\n"
    "Every command also takes --json, --log FILE and --strict. Options may stand\n"
    "anywhere and are written out in full; a value follows as the next argument\n"
    "or after \"=\" (--log runs.jsonl, --log=runs.jsonl; -j 4, -j4, --jobs=4).\n"
    "\n"
    "Rebuilds FIRMWARE (1,703,936 bytes) with the settings of DATA (262,144 bytes)\n"
    "and/or the keys of KEYS (65,536 bytes). The first run backs FIRMWARE up to\n"
    "FIRMWARE.backup (settings) or FIRMWARE.backup1 (keys); later runs rebuild\n"
    "from that backup. Runs on the same firmware take turns. Whatever the exit\n"
    "status, FIRMWARE holds either its old content or the whole new image.\n"
    "\n"
    "Commands:\n"
    "  add-settings, add-keys, add-keys-and-settings\n"
    "      Rebuild FIRMWARE; the status lines go to standard output.\n"
    "        brennic-cli add-keys-and-settings fw.bin settings.bin keys.bin\n"
    "  check OPERATION FIRMWARE INPUT...\n"
    "      Writes nothing. Answers whether FIRMWARE already holds what OPERATION\n"
    "      would make of it now, from its backup (or from FIRMWARE while there is\n"
    "      none): exit 0 if so, else exit 3 and each region that differs.\n"
    "        brennic-cli check add-keys fw.bin keys.bin\n"
    "  restore FIRMWARE [--from .backup|.backup1]\n"
    "      Puts a backup back as FIRMWARE, whole or not at all; the backup stays.\n"
    "      --from is needed when both backups are present.\n"
    "        brennic-cli restore fw.bin --from .backup1\n"
    "  status FIRMWARE...\n"
    "      FIRMWARE and its backups: present or not, size, SHA-256, and whether\n"
    "      FIRMWARE is built on each backup. Exit 3 when a different image has\n"
    "      been put in place while an older backup remains. Several images: one\n"
    "      block each, a blank line apart, and the most serious exit of them\n"
    "      (70, then 2, then 3, then 0).\n"
    "        brennic-cli status fw.bin\n"
    "  layout\n"
    "      The image map: each region's offsets and size, and for each operation\n"
    "      where its bytes come from.\n"
    "        brennic-cli layout --json\n"
    "  batch MANIFEST [-j N]\n"
    "      Runs the rows of a CSV manifest (UTF-8, header\n"
    "      operation,firmware,data,keys, in any case, fields split by \",\" or, when\n"
    "      the header is, by \";\"; names relative to the manifest's folder)\n"
    "      in order, up to N (1 to 256) at once (rows on one firmware one after\n"
    "      another), going on past failed rows. One line per row, then the total.\n"
    "      MANIFEST - is standard input; its names are relative to the working\n"
    "      folder, as are those of a manifest from a pipe.\n"
    "        brennic-cli batch line3.csv -j 2\n"
    "        generate-rows | brennic-cli batch -\n"
    "      After the four, the header may name, in any order: unit (carried into\n"
    "      the row's result and record), firmware_sha256, data_sha256 and\n"
    "      keys_sha256 (pins: 64 hex digits; an empty cell pins nothing). A row\n"
    "      whose file does not hash to its pin is refused (exit 3 for the row,\n"
    "      nothing changed), naming the file and both hashes; the others go on.\n"
    "  batch --check MANIFEST [-j N]\n"
    "      Writes nothing. Answers every row as check does (pins and\n"
    "      --unique-keys included): exit 0 when every row holds, 3 when any\n"
    "      differs or is refused, 4 when a row cannot be answered.\n"
    "        brennic-cli batch --check line3.csv -j 2\n"
    "  rebase FIRMWARE NEW_BASE [--regions keys,settings]\n"
    "      Moves a stamped unit onto a new release: FIRMWARE becomes NEW_BASE with\n"
    "      FIRMWARE's key region and settings body carried (by default each where\n"
    "      FIRMWARE differs from a backup; both when there is no backup), and each\n"
    "      backup present becomes NEW_BASE. The old files are kept as\n"
    "      FIRMWARE.before-rebase-N, FIRMWARE.backup.before-rebase-N and\n"
    "      FIRMWARE.backup1.before-rebase-N. A rebase that did not finish is\n"
    "      finished by running it again; status says so meanwhile.\n"
    "        brennic-cli rebase fw.bin release-2.bin\n"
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
    "               exists and FIRMWARE is not built on it.\n"
    "                 brennic-cli add-keys fw.bin keys.bin --strict\n"
    "  --unique-keys  With --log FILE, for add-keys, add-keys-and-settings, check\n"
    "               of those and batch: refuses (exit 3, nothing changed) a key\n"
    "               file that FILE records as written into another firmware, with\n"
    "               that record's time and firmware; batch refuses a manifest whose\n"
    "               rows write one key file into two firmware (exit 65). Key bytes\n"
    "               are never shown.\n"
    "                 brennic-cli add-keys fw.bin k.bin --unique-keys --log runs.jsonl\n"
    "  --help, -h   This text; after a command, that command's help.\n"
    "  --version    The program's name and version.\n"
    "  --           Every argument after it is a name, even one starting with -,\n"
    "               wherever it stands.\n"
    "\n"
    "Exit status: 0, 1, 2, 3, 4, 5, 64, 65 or 70:\n"
    "  0   done; check: up to date; status: nothing to warn about\n"
    "  1   an input of the wrong size (its message on standard error, then the\n"
    "      file, its size and the size expected)\n"
    "  2   a file operation failed (its text on standard error, after the name\n"
    "      of the file); status: FIRMWARE does not exist\n"
    "  3   check: FIRMWARE differs; status: a different image is in place;\n"
    "      --strict refused the operation; --unique-keys refused the key file;\n"
    "      batch --check: a row differs or would be refused\n"
    "  4   batch: at least one row failed or was refused; batch --check: a row\n"
    "      could not be answered\n"
    "  5   the new image is in place, but the system did not confirm that it\n"
    "      reached the disk (said on standard error); batch: no row failed,\n"
    "      and some were not confirmed\n"
    "  64  wrong usage (one line saying what is wrong), a --log FILE that is one\n"
    "      of the run's files among it\n"
    "  65  batch: the manifest is not valid (its line and the reason on\n"
    "      standard error; on Windows also one that is not UTF-8); with\n"
    "      --unique-keys, two rows write one key file into two firmware\n"
    "  70  an unexpected failure, such as running out of memory (one line on\n"
    "      standard error)\n";

namespace {

#define BRENNIC_COMMON_OPTIONS                                                                     \
    "Options: --json, --log FILE, --strict, -- (brennic-cli --help tells more).\n"

const char* const kOperationHelp[] = {
    "usage: brennic-cli add-settings [OPTIONS] [--] FIRMWARE DATA\n"
    "\n"
    "Rebuilds FIRMWARE (1,703,936 bytes) with the settings of DATA (262,144 bytes).\n"
    "The first run backs FIRMWARE up to FIRMWARE.backup; later runs rebuild from\n"
    "that backup. The status lines go to standard output.\n"
    "  brennic-cli add-settings fw.bin settings.bin\n" BRENNIC_COMMON_OPTIONS,
    "usage: brennic-cli add-keys [OPTIONS] [--] FIRMWARE KEYS\n"
    "\n"
    "Rebuilds FIRMWARE (1,703,936 bytes) with the keys of KEYS (65,536 bytes).\n"
    "The first run backs FIRMWARE up to FIRMWARE.backup1; later runs rebuild from\n"
    "that backup. The status lines go to standard output.\n"
    "  brennic-cli add-keys fw.bin keys.bin\n"
    "--unique-keys (with --log FILE) refuses, exit 3 and nothing changed, a KEYS\n"
    "that FILE records as written into another firmware.\n" BRENNIC_COMMON_OPTIONS,
    "usage: brennic-cli add-keys-and-settings [OPTIONS] [--] FIRMWARE DATA KEYS\n"
    "\n"
    "Rebuilds FIRMWARE (1,703,936 bytes) with the settings of DATA (262,144 bytes)\n"
    "and the keys of KEYS (65,536 bytes). The first run backs FIRMWARE up to\n"
    "FIRMWARE.backup; later runs rebuild from that backup. The status lines go to\n"
    "standard output.\n"
    "  brennic-cli add-keys-and-settings fw.bin settings.bin keys.bin\n"
    "--unique-keys (with --log FILE) refuses, exit 3 and nothing changed, a KEYS\n"
    "that FILE records as written into another firmware.\n" BRENNIC_COMMON_OPTIONS,
};

const char* const kCheckHelp =
    "usage: brennic-cli check [OPTIONS] OPERATION FIRMWARE INPUT...\n"
    "\n"
    "Writes nothing. Answers whether FIRMWARE already holds what OPERATION\n"
    "(add-settings, add-keys or add-keys-and-settings, with its inputs) would make\n"
    "of it now, from its backup (or from FIRMWARE while there is none): exit 0 if\n"
    "so, else exit 3 and each region that differs.\n"
    "  brennic-cli check add-keys fw.bin keys.bin\n"
    "--unique-keys (with --log FILE): also \"refused\", exit 3, when FILE records\n"
    "KEYS as written into another firmware.\n" BRENNIC_COMMON_OPTIONS;

const char* const kRestoreHelp =
    "usage: brennic-cli restore [OPTIONS] FIRMWARE [--from .backup|.backup1]\n"
    "\n"
    "Puts a backup back as FIRMWARE, whole or not at all; the backup stays.\n"
    "--from is needed when both backups are present.\n"
    "  brennic-cli restore fw.bin --from .backup1\n" BRENNIC_COMMON_OPTIONS;

const char* const kStatusHelp =
    "usage: brennic-cli status [OPTIONS] FIRMWARE...\n"
    "\n"
    "FIRMWARE and its backups: present or not, size, SHA-256, and whether FIRMWARE\n"
    "is built on each backup. Exit 2 when FIRMWARE does not exist, exit 3 when a\n"
    "different image has been put in place while an older backup remains.\n"
    "Several images are looked at one after another, one block each, a blank\n"
    "line apart (with --json one result each); the exit is the most serious of\n"
    "theirs: 70 (internal error) over 2 (failed) over 3 (warning) over 0.\n"
    "  brennic-cli status fw.bin\n"
    "  brennic-cli status tray/*.bin\n" BRENNIC_COMMON_OPTIONS;

const char* const kLayoutHelp =
    "usage: brennic-cli layout [OPTIONS]\n"
    "\n"
    "The image map: each region's offsets and size, and for each operation where\n"
    "its bytes come from.\n"
    "  brennic-cli layout --json\n" BRENNIC_COMMON_OPTIONS;

const char* const kBatchHelp =
    "usage: brennic-cli batch [OPTIONS] MANIFEST [-j N]\n"
    "       brennic-cli batch --check [OPTIONS] MANIFEST [-j N]\n"
    "\n"
    "Runs the rows of a CSV manifest (UTF-8, header operation,firmware,data,keys,\n"
    "in any case, fields split by \",\" or, when the header is, by \";\"; names\n"
    "relative to the manifest's folder) in order, up to N (1 to 256; -j N, -jN or\n"
    "--jobs=N) at once, rows on one firmware one after another, going on past\n"
    "failed rows. One line per row, then the total. MANIFEST - is standard input.\n"
    "  brennic-cli batch line3.csv -j 2\n"
    "\n"
    "After the four, the header may name, in any order: unit (carried into the\n"
    "row's result and record), firmware_sha256, data_sha256 and keys_sha256\n"
    "(pins: 64 hex digits, any case; an empty cell pins nothing; an unknown\n"
    "column, a bad pin or a pin on an input the row does not take: exit 65). A\n"
    "row whose file does not hash to its pin is refused, naming the file and\n"
    "both hashes; the other rows go on and the batch exits 4.\n"
    "\n"
    "--check: writes nothing and answers every row as check does (pins and\n"
    "--unique-keys included): exit 0 when every row holds, 3 when any differs or\n"
    "would be refused, 4 when a row cannot be answered, 65 for a bad manifest.\n"
    "  brennic-cli batch --check line3.csv -j 2\n"
    "\n"
    "--unique-keys (with --log FILE): a manifest whose rows write key files of\n"
    "one SHA-256 into different firmware is refused whole (exit 65, both lines\n"
    "named); each row is then held to FILE as add-keys --unique-keys is.\n"
    "\n" BRENNIC_COMMON_OPTIONS;

const char* const kRebaseHelp =
    "usage: brennic-cli rebase [OPTIONS] FIRMWARE NEW_BASE [--regions keys,settings]\n"
    "\n"
    "Moves a stamped unit onto a new firmware release. FIRMWARE becomes NEW_BASE\n"
    "(1,703,936 bytes) carrying FIRMWARE's key region (0x000000-0x00FFFF) and\n"
    "settings body (0x020050-0x03FFFF); each backup present (FIRMWARE.backup,\n"
    "FIRMWARE.backup1) becomes NEW_BASE itself, so later runs rebuild from the new\n"
    "release. Without --regions a region is carried where FIRMWARE differs from\n"
    "a backup (some operation wrote it), and both are carried when there is no\n"
    "backup; --regions keys, settings or keys,settings names them. Nothing is\n"
    "lost: the old files are kept as FIRMWARE.before-rebase-N,\n"
    "FIRMWARE.backup.before-rebase-N and FIRMWARE.backup1.before-rebase-N (N the\n"
    "first number free for all three). The new files are written whole before\n"
    "any name moves; a rebase that did not finish (FIRMWARE.rebasing stands) is\n"
    "finished by running it again with the same NEW_BASE, and until then status\n"
    "says so (exit 3), check refuses (exit 2) and the operations and restore\n"
    "refuse (exit 2, \"File in use by another run\"). Exit 3 when an unfinished\n"
    "rebase onto another NEW_BASE stands.\n"
    "  brennic-cli rebase fw.bin release-2.bin\n"
    "  brennic-cli rebase fw.bin release-2.bin --regions keys\n"
    "Options: --json, --log FILE, -- (brennic-cli --help tells more).\n";

} // namespace

const char* HelpFor(Command command, const OperationInfo* operation)
{
    switch (command) {
    case Command::Operation:
        return kOperationHelp[static_cast<int>(operation->id)];
    case Command::Check: return kCheckHelp;
    case Command::Restore: return kRestoreHelp;
    case Command::Status: return kStatusHelp;
    case Command::Layout: return kLayoutHelp;
    case Command::Batch: return kBatchHelp;
    case Command::Rebase: return kRebaseHelp;
    case Command::None: break;
    }
    return kUsage;
}

} // namespace brennic::cli
