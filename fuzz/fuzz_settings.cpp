// The settings reader takes any bytes: it either yields settings the builder accepts (every limit already checked)
// or one line of error that names the file; it never reads outside its input or recurses without bound.
#include "CommandScript.h"
#include "FuzzSplit.h"
#include "SettingsFile.h"

#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::string error;
    const std::optional<TWanSettings> settings = ParseSettings(text, "f.json", error);
    if (!settings) {
        FUZZ_CHECK(error.rfind("f.json:", 0) == 0);
        FUZZ_CHECK(error.find('\n') == std::string::npos);
        return 0;
    }
    CommandScript script;
    FUZZ_CHECK(BuildApplyScript(*settings, script).accepted);
    for (const int nic : { settings->NIC1, settings->NIC2, settings->NIC3 })
        FUZZ_CHECK(nic >= 0 && nic <= 7);
    for (const int adapter : { settings->CC1, settings->CC2, settings->CC3, settings->CC4, settings->CC5 })
        FUZZ_CHECK(adapter >= 0 && adapter <= 14);
    for (const int slot : { settings->CCC1, settings->CCC2, settings->CCC3, settings->CCC4, settings->CCC5 })
        FUZZ_CHECK(slot >= 0 && slot <= 63);
    return 0;
}
