#include "cli/Help.h"

namespace brennic::cli {

const char* const kUsage =
    "usage: brennic-cli add-settings [--] FIRMWARE DATA\n"
    "       brennic-cli add-keys [--] FIRMWARE KEYS\n"
    "       brennic-cli add-keys-and-settings [--] FIRMWARE DATA KEYS\n"
    "       brennic-cli check OPERATION FIRMWARE INPUT...\n"
    "       brennic-cli restore FIRMWARE [--from .backup|.backup1]\n"
    "       brennic-cli status FIRMWARE\n"
    "       brennic-cli layout\n"
    "       brennic-cli batch MANIFEST [-j N]\n"
    "       brennic-cli extract FIRMWARE [--keys FILE] [--data FILE] [--force]\n"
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
    "  status FIRMWARE\n"
    "      FIRMWARE and its backups: present or not, size, SHA-256, and whether\n"
    "      FIRMWARE is built on each backup. Exit 3 when a different image has\n"
    "      been put in place while an older backup remains.\n"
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
    "  extract FIRMWARE [--keys FILE] [--data FILE] [--force]\n"
    "      Writes the unit's own bytes out of FIRMWARE as files the operations\n"
    "      take: --keys the key file (the image's 0x000000-0x00FFFF), --data the\n"
    "      data file (its 0x000050-0x01FFFF are the image's 0x020050-0x03FFFF; the\n"
    "      rest is zeros, which the image does not hold). Added onto the image the\n"
    "      unit was built on, they give FIRMWARE back byte for byte. An existing\n"
    "      file is refused (exit 3, nothing written) unless --force; each file is\n"
    "      written whole or not at all, and both or neither as far as the system\n"
    "      allows.\n"
    "        brennic-cli extract fw.bin --keys unit7.keys --data unit7.data\n"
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
    "                 brennic-cli add-settings fw.bin settings.bin --log runs.jsonl\n"
    "  --strict     Refuses an operation (exit 3, nothing changed) when its backup\n"
    "               exists and FIRMWARE is not built on it.\n"
    "                 brennic-cli add-keys fw.bin keys.bin --strict\n"
    "  --keys FILE, --data FILE, --force\n"
    "               extract only: the files to write, and leave to replace ones\n"
    "               that exist.\n"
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
    "      --strict refused the operation; extract: an output exists already\n"
    "  4   batch: at least one row failed\n"
    "  5   the new image is in place, but the system did not confirm that it\n"
    "      reached the disk (said on standard error); batch: no row failed,\n"
    "      and some were not confirmed\n"
    "  64  wrong usage (one line saying what is wrong), a --log FILE that is one\n"
    "      of the run's files among it\n"
    "  65  batch: the manifest is not valid (its line and the reason on\n"
    "      standard error; on Windows also one that is not UTF-8)\n"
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
    "  brennic-cli add-keys fw.bin keys.bin\n" BRENNIC_COMMON_OPTIONS,
    "usage: brennic-cli add-keys-and-settings [OPTIONS] [--] FIRMWARE DATA KEYS\n"
    "\n"
    "Rebuilds FIRMWARE (1,703,936 bytes) with the settings of DATA (262,144 bytes)\n"
    "and the keys of KEYS (65,536 bytes). The first run backs FIRMWARE up to\n"
    "FIRMWARE.backup; later runs rebuild from that backup. The status lines go to\n"
    "standard output.\n"
    "  brennic-cli add-keys-and-settings fw.bin settings.bin keys.bin\n" BRENNIC_COMMON_OPTIONS,
};

const char* const kCheckHelp =
    "usage: brennic-cli check [OPTIONS] OPERATION FIRMWARE INPUT...\n"
    "\n"
    "Writes nothing. Answers whether FIRMWARE already holds what OPERATION\n"
    "(add-settings, add-keys or add-keys-and-settings, with its inputs) would make\n"
    "of it now, from its backup (or from FIRMWARE while there is none): exit 0 if\n"
    "so, else exit 3 and each region that differs.\n"
    "  brennic-cli check add-keys fw.bin keys.bin\n" BRENNIC_COMMON_OPTIONS;

const char* const kRestoreHelp =
    "usage: brennic-cli restore [OPTIONS] FIRMWARE [--from .backup|.backup1]\n"
    "\n"
    "Puts a backup back as FIRMWARE, whole or not at all; the backup stays.\n"
    "--from is needed when both backups are present.\n"
    "  brennic-cli restore fw.bin --from .backup1\n" BRENNIC_COMMON_OPTIONS;

const char* const kStatusHelp =
    "usage: brennic-cli status [OPTIONS] FIRMWARE\n"
    "\n"
    "FIRMWARE and its backups: present or not, size, SHA-256, and whether FIRMWARE\n"
    "is built on each backup. Exit 2 when FIRMWARE does not exist, exit 3 when a\n"
    "different image has been put in place while an older backup remains.\n"
    "  brennic-cli status fw.bin\n" BRENNIC_COMMON_OPTIONS;

const char* const kLayoutHelp =
    "usage: brennic-cli layout [OPTIONS]\n"
    "\n"
    "The image map: each region's offsets and size, and for each operation where\n"
    "its bytes come from.\n"
    "  brennic-cli layout --json\n" BRENNIC_COMMON_OPTIONS;

const char* const kBatchHelp =
    "usage: brennic-cli batch [OPTIONS] MANIFEST [-j N]\n"
    "\n"
    "Runs the rows of a CSV manifest (UTF-8, header operation,firmware,data,keys,\n"
    "in any case, fields split by \",\" or, when the header is, by \";\"; names\n"
    "relative to the manifest's folder) in order, up to N (1 to 256; -j N, -jN or\n"
    "--jobs=N) at once, rows on one firmware one after another, going on past\n"
    "failed rows. One line per row, then the total. MANIFEST - is standard input.\n"
    "  brennic-cli batch line3.csv -j 2\n" BRENNIC_COMMON_OPTIONS;

const char* const kExtractHelp =
    "usage: brennic-cli extract [OPTIONS] FIRMWARE [--keys FILE] [--data FILE] [--force]\n"
    "\n"
    "Writes the unit's own bytes out of FIRMWARE (1,703,936 bytes) as files the\n"
    "operations take, at least one of:\n"
    "  --keys FILE  the key file (65,536 bytes): the image's 0x000000-0x00FFFF;\n"
    "  --data FILE  the data file (262,144 bytes): its 0x000050-0x01FFFF are the\n"
    "               image's 0x020050-0x03FFFF, its 0x000000-0x00004F and\n"
    "               0x020000-0x03FFFF are zeros (the image does not hold them).\n"
    "add-keys-and-settings with both, onto the image the unit was built on, gives\n"
    "FIRMWARE back byte for byte. FIRMWARE is read under its lock and never\n"
    "changed. A FILE that exists is refused (exit 3, nothing written) unless\n"
    "--force; a FILE that is the firmware, a backup, the log or the other FILE is\n"
    "refused even then (exit 64). Each FILE is written whole or not at all; with\n"
    "both, neither is put in place until both are complete, and a new FILE is\n"
    "taken back if the other cannot be put in place (one that --force replaced\n"
    "cannot be given back).\n"
    "  brennic-cli extract fw.bin --keys unit7.keys --data unit7.data\n" BRENNIC_COMMON_OPTIONS;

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
    case Command::Extract: return kExtractHelp;
    case Command::None: break;
    }
    return kUsage;
}

} // namespace brennic::cli
