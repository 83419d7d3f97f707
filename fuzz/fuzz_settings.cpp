// The settings reader takes any bytes: it either yields settings the builder accepts (every limit already checked)
// or one line of error that names the file; it never reads outside its input or recurses without bound.
#include "CommandScript.h"
#include "FuzzSplit.h"
#include "SettingsCheck.h"
#include "SettingsFile.h"

#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::string error;
    const std::optional<TWanSettings> settings = parseSettings(text, "f.json", error);
    if (!settings) {
        FUZZ_CHECK(error.rfind("f.json:", 0) == 0);
        FUZZ_CHECK(error.find('\n') == std::string::npos);
        return 0;
    }
    CommandScript script;
    FUZZ_CHECK(BuildApplyScript(*settings, script).accepted);
    FUZZ_CHECK(!checkSettings(*settings));
    for (const VlanRow &row : settings->vlan)
        FUZZ_CHECK(row.eth >= 1 && row.eth <= 8);
    for (const MixedRow &row : settings->mixed) {
        FUZZ_CHECK(row.eth >= 1 && row.eth <= 15);
        FUZZ_CHECK(row.wanSlot >= 0 && row.wanSlot <= 63);
    }
    return 0;
}
