#pragma once
// What tells the three operations apart: the one table that the operations
// run by (Merge.cpp) and that the code looking at images without rewriting
// them reads (check, status, layout, batch). The texts are the operations'
// own (Texts.h); the command-line tests hold every answer of `check` against
// the operation's.

#include "merge/Layout.h"
#include "merge/Texts.h"

#include <span>
#include <string_view>

namespace brennic {

// The three operations, as front ends hand them to the core.
enum class Operation { AddSettings, AddKeys, AddKeysAndSettings };

struct OperationInfo {
    Operation id;
    const char* command;      // name on the command line
    const char* name;         // name of the merge function
    const char* suffix;       // backup suffix
    const char* firstLine;    // the status line a run starts with
    const char* imageMessage; // shown when the source image has the wrong size
    const char* dataMessage;  // nullptr: the operation takes no data file
    const char* keyMessage;   // nullptr: the operation takes no key file
    CopyPlan plan;
};

inline constexpr OperationInfo kOperations[] = {
    {Operation::AddSettings, "add-settings", "AddSettings", ".backup", texts::kBackingUpSettings,
     texts::kWrongImageSettings, texts::kWrongDataSettings, nullptr, AddSettingsPlan},
    {Operation::AddKeys, "add-keys", "AddKeys", ".backup1", texts::kBackingUpKeys, texts::kWrongImageKeys, nullptr,
     texts::kWrongKeys, AddKeysPlan},
    {Operation::AddKeysAndSettings, "add-keys-and-settings", "AddKeysAndSettings", ".backup", texts::kBackingUpSettings,
     texts::kWrongImageBoth, texts::kWrongDataBoth, texts::kWrongKeys, AddKeysAndSettingsPlan},
};

// The backup suffixes, each once, in the order the operations first use them.
inline constexpr const char* kBackupSuffixes[] = {".backup", ".backup1"};

// The table's entry of an operation.
constexpr const OperationInfo& InfoFor(Operation op)
{
    return kOperations[static_cast<int>(op)];
}
static_assert(InfoFor(Operation::AddSettings).id == Operation::AddSettings &&
              InfoFor(Operation::AddKeys).id == Operation::AddKeys &&
              InfoFor(Operation::AddKeysAndSettings).id == Operation::AddKeysAndSettings);

// The operation named `command` on the command line, or nullptr.
constexpr const OperationInfo* FindOperation(std::string_view command)
{
    for (const OperationInfo& op : kOperations)
        if (command == op.command)
            return &op;
    return nullptr;
}

} // namespace brennic
