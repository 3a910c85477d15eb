// The application list file on arbitrary bytes: the reader never crashes, keeps the built-in entries first and
// unchanged, holds only usable patterns, reports every refusal with a position, and reads the same bytes the
// same way twice.

#include <cstddef>
#include <cstdint>

#include "gui/catalogue/Whitelist.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using fuzzing::fail;

// The built-in entries, read once, against which every input's list is checked.
struct Environment
{
    fuzzing::ClientEnvironment client{"fuzz_applist"};
    QList<Whitelist::Entry> builtIn = Whitelist().entries();
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Environment environment;
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));

    Whitelist first;
    const bool loaded = first.loadData(bytes);
    const QList<Whitelist::Entry>& entries = first.entries();
    if (entries.size() < environment.builtIn.size())
        fail("built-in entries lost");
    for (int i = 0; i < environment.builtIn.size(); ++i) {
        if (entries.at(i).text != environment.builtIn.at(i).text || !entries.at(i).allow || !entries.at(i).hidden)
            fail("built-in entry changed");
    }
    for (const Whitelist::Entry& entry : entries) {
        if (!entry.pattern.isValid())
            fail("unusable pattern kept");
        // Every kept pattern can be run against a name without trouble.
        first.match(entry.text);
    }
    if (!loaded && !first.errorString().contains(QLatin1String(", line ")))
        fail("refusal without position");

    Whitelist second;
    if (second.loadData(bytes) != loaded || second.dump() != first.dump())
        fail("same bytes read differently");
    return 0;
}
