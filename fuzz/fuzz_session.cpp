// A whole session as a hostile server might play it: the codec's text goes to the dialogue delivery by delivery.
// The dialogue may send the password only in answer to a line holding "Password", the script only in answer to a
// line holding a greeting, and "root" only to a line holding "login".
#include "FuzzSplit.h"
#include "RouterDialogue.h"
#include "TelnetCodec.h"

#include <string>
#include <vector>

namespace {

constexpr std::string_view kPassword = "pw-\x01-secret";
constexpr std::string_view kScriptLine = "nvram commit";

struct RecordingOutput : DialogueOutput
{
    std::vector<std::string> sent;
    bool SendCmd(std::string_view line) override
    {
        sent.emplace_back(line);
        return true;
    }
    bool flush() override { return true; }
};

std::size_t linesHolding(const std::vector<std::string> &lines, std::string_view marker)
{
    std::size_t count = 0;
    for (const auto &line : lines)
        count += line.find(marker) != std::string::npos;
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const FuzzSplit input(data, size);
    CommandScript script;
    script.slCmd = { std::string(kScriptLine) };
    RecordingOutput output;
    int outcomes = 0;
    RouterDialogue dialogue(Edition::V1_8, script, [] { return std::string(kPassword); });

    // Prompts and markers are matched on the line as it grows across deliveries, each line answered at most once: over
    // the whole session, no more answers than lines that hold what they answer.
    TelnetCodec codec;
    std::string session;
    std::size_t root = 0, password = 0, typed = 0, sent = 0;
    for (std::string_view read : input.reads) {
        std::string text, replies;
        codec.receive(read, text, replies);
        FUZZ_CHECK(codec.bufferedBytes() <= TelnetCodec::kMaxSubnegotiation);

        output.sent.clear();
        outcomes += typeStep(dialogue, dialogue.tnGateDataAvailable(text), output).has_value();
        session += text;
        FUZZ_CHECK(splitDelivery(text).size() <= text.size() + 1);

        for (const auto &line : output.sent) {
            root += line == "root";
            password += line == kPassword;
            typed += line == kScriptLine;
        }
        sent += output.sent.size();
    }
    const auto lines = splitDelivery(session);
    FUZZ_CHECK(password <= linesHolding(lines, "Password"));
    FUZZ_CHECK(root <= linesHolding(lines, "login"));
    FUZZ_CHECK(typed <= linesHolding(lines, "BusyBox") + linesHolding(lines, "Vision"));
    FUZZ_CHECK(sent == root + password + typed);
    // Each delivery brings at most one outcome.
    FUZZ_CHECK(std::size_t(outcomes) <= input.reads.size());
    return 0;
}
