/*
 * Builds the options of both commands from the command line in two stages. The Add functions
 * register the flags with the parser, which stores simple values straight into Options and leaves
 * text that needs converting in a local Values. Checks attached to the options refuse bad text
 * during the parse; ParseUpdateOptions then tests what spans several options and converts the
 * remaining text. Settings not given keep their defaults, some of which stand for the registry's
 * value.
 */
#include "UpdateOptions.h"

#include "CommandOptions.h"
#include "device/ParallelSetting.h"
#include "device/VerifyBatchSetting.h"
#include "platform/Text.h"

namespace {

#ifdef _WIN32
// Used for the help text of --log alone: nothing here expands the variable, and Options::log stays
// empty when the option is not given.
constexpr const char* kDefaultLog = "%LOCALAPPDATA%\\corvalinta\\updates.jsonl";
#else
constexpr const char* kDefaultLog = "$XDG_STATE_HOME/corvalinta/updates.jsonl";
#endif

constexpr const char* kProgramSynopsis =
    "(FILE | --catalog DIR) (--all | --all-compatible | --device MAC...) [--adapter N]\n"
    "       [--network N|ADDRESS | --all-networks] [--yes] [--json] [--dry-run] [--skip-current]\n"
    "       [--backup] [--parallel N] [--verify-batch N] [--wait-lock SECONDS]\n"
    "       [-q | -v] [--log FILE] [--log-detail]";
// Differs from the program synopsis by leaving out --skip-current and --backup, which are
// registered for program alone. A change to the options has to be repeated in these texts by hand.
constexpr const char* kVerifySynopsis =
    "(FILE | --catalog DIR) (--all | --all-compatible | --device MAC...) [--adapter N]\n"
    "       [--network N|ADDRESS | --all-networks] [--yes] [--json] [--dry-run] [--parallel N]\n"
    "       [--verify-batch N] [--wait-lock SECONDS] [-q | -v] [--log FILE] [--log-detail]";

// The parser is bound to these members and writes to them while parsing, so the object must live
// until the parse is over.
struct Values {
    std::string network;
    std::vector<std::string> devices;
    std::string parallel;
    std::string verifyBatch;
};

void AddSelection(CLI::App& app, Options* o, Values* v) {
    auto* all = app.add_flag("--all", o->all, "every enabled device of the network");
    auto* compatible = app.add_flag("--all-compatible", o->allCompatible,
                                    "every enabled device the file fits; the others are left alone");
    // Each --device takes exactly one address. Without that limit a list option would also consume
    // the arguments after it, such as FILE.
    auto* device = app.add_option("--device", v->devices,
                                  "this device (repeatable); XX.XX.XX.XX.XX.XX, ':' or '-' also taken")
                       ->type_name("MAC")
                       ->allow_extra_args(false)
                       ->check(cli::kMacAddress);
    // These exclusions cover all three pairs, so at most one way of choosing devices gets through.
    // That at least one is given is tested after the parse.
    all->excludes(compatible)->excludes(device);
    compatible->excludes(device);
    cli::AddIndex(app, "--adapter", &o->adapter, "the adapter by its place in the list (default 0)");
    auto* network =
        app.add_option(
               "--network", v->network,
               "the network by its place on the adapter (default 0) or by its address XX.XX.XX.XX.XX.XX")
            ->type_name("N")
            ->check(CLI::Validator(
                [](std::string& text) -> std::string {
                    // Filled only to see whether the text parses, then discarded; the real
                    // conversion happens in ParseUpdateOptions.
                    MacAddress mac{};
                    // The limit of five digits is tested before std::stoul runs, so a long number
                    // can't overflow and throw inside the check.
                    const bool digits = !text.empty() && text.size() <= 5 &&
                                        text.find_first_not_of("0123456789") == std::string::npos;
                    // 65535 is accepted as a place; 65536 also has five digits but fails here and
                    // is then tried as an address. An empty return string means that the text is
                    // accepted.
                    if ((digits && std::stoul(text) <= 0xFFFF) ||
                        ParseMacAddress(text, &mac, cli::kMacSeparators))
                        return std::string();
                    return "needs a number (0, 1, ...) or a network address, not \"" + text + "\"";
                },
                "", "network"));
    // Excludes --network, as one names a single network and the other takes them all; --adapter
    // may still be combined with it.
    app.add_flag("--all-networks", o->allNetworks,
                 "every network of every adapter (of --adapter when given), each run at once")
        ->excludes(network);
}

void AddBehaviour(CLI::App& app, Options* o, Values* v) {
    app.add_flag("-y,--yes", o->yes, "answer OK / Yes to the questions (confirmation, technology change)");
    app.add_flag("--dry-run", o->dryRun,
                 "identify and check the devices, say what would be done, write nothing");
    app.add_option("--parallel", v->parallel,
                   platform::Format("update up to N devices at once, 1 to %u (default: the registry value "
                                    "CorvalintaParallelUpdates, or 1)",
                                    kMaxParallelDevices))
        ->type_name("N")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                // 0 is the parser's sign for unusable text, so a typed 0 is refused too. That
                // keeps 0 in Options::parallel free to mean the registry's setting.
                if (ParseParallelCount(text) != 0) return std::string();
                return platform::Format("needs a count of devices from 1 to %u, not \"",
                                        kMaxParallelDevices) +
                       text + "\"";
            },
            "", "count"));
    app.add_option("--verify-batch", v->verifyBatch,
                   "records per library call when reading back: 0 reads word by word, 2 to 256 (default: "
                   "the registry value CorvalintaVerifyBatch, or 256)")
        ->type_name("N")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                // Here 0 is a valid choice, so failure is a negative result, and -1 in
                // Options::verifyBatch can mean that nothing was given.
                if (ParseVerifyBatch(text) >= 0) return std::string();
                return "needs 0 or a count of records from 2 to 256, not \"" + text + "\"";
            },
            "", "count"));
    app.add_option("--wait-lock", o->waitLock,
                   "wait up to SECONDS for a network another run is writing (default: stop at once)")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.0, 86400.0));
}

void AddOutput(CLI::App& app, Options* o) {
    app.add_flag("--json", o->json,
                 "a report in JSON on standard output (the summary goes to standard error)");
    auto* quiet = app.add_flag("-q,--quiet", o->quiet, "the summary and errors only");
    auto* verbose = app.add_flag("-v,--verbose", o->verbose, "every status text");
    // The two can't be combined, so code that tests quiet first doesn't hide a --verbose given
    // along with it.
    quiet->excludes(verbose);
    app.add_option("--log", o->log,
                   std::string("the transcript file (default ") + kDefaultLog + "); its folder must exist")
        ->type_name("FILE");
    app.add_flag("--log-detail", o->logDetail, "every status text in the transcript, not one per phase");
}

}  // namespace

// Expects freshly made Options: the addresses are appended to options->devices, and fields whose
// option is absent are not reset.
int ParseUpdateOptions(bool verify, int argc, char** argv, Options* options) {
    options->verify = verify;
    CLI::App app{"", verify ? "cvfw verify" : "cvfw program"};
    cli::SetUp(app, verify ? kVerifySynopsis : kProgramSynopsis);
    app.description(verify
                        ? "Check the devices against the file and write nothing: the configuration memory is "
                          "read back\nand compared, the micro-controller is left alone."
                        : "Write the file into the devices and verify it, with the micro-controller image\n"
                          "the file carries.");
    Values values;
    // Not marked as required, because --catalog can take its place. The exclusion below refuses
    // both together, and the test after the parse refuses neither.
    auto* file = app.add_option("FILE", options->file, "the firmware file (.rbt or .xlx)");
    app.add_option("--catalog", options->catalog,
                   "instead of FILE: every .rbt and .xlx file of the folder and its subfolders, each device "
                   "given the one that fits it with the highest build")
        ->type_name("DIR")
        ->excludes(file);
    AddSelection(app, options, &values);
    AddBehaviour(app, options, &values);
    if (!verify)
        app.add_flag(
            "--skip-current", options->skipCurrent,
            "leave alone a device that already runs the file's firmware (product, firmware id, build "
            "and micro-controller version as listed); it is reported \"current\"");
    if (!verify)
        app.add_flag("--backup", options->backup,
                     "before each device's first write, read what it holds into an .rbt file in the state "
                     "folder's backups folder (named in the report as \"backup\"); a device whose backup "
                     "fails is not written");
    AddOutput(app, options);
    // A code of zero or more ends the command, for help or a usage error; the conversions below
    // need a completed parse.
    if (const int code = cli::Parse(app, argc, argv); code >= 0) return code;
    if (options->file.empty() && options->catalog.empty()) return cli::UsageError(app, "FILE is required");
    if (!options->all && !options->allCompatible && values.devices.empty())
        return cli::UsageError(app, "choose the devices: --all, --all-compatible or --device MAC");
    for (const std::string& text : values.devices) {
        MacAddress mac{};
        // The result is not looked at because the check on --device has already run on each text.
        // An address given twice is also listed twice.
        ParseMacAddress(text, &mac, cli::kMacSeparators);
        options->devices.push_back(mac);
    }
    // When --parallel is absent the field keeps its 0, and verifyBatch below its -1, so the
    // registry's settings apply.
    if (!values.parallel.empty()) options->parallel = ParseParallelCount(values.parallel);
    if (!values.verifyBatch.empty()) options->verifyBatch = ParseVerifyBatch(values.verifyBatch);
    // Tells an explicit "--adapter 0" from the default 0, which matters with --all-networks: one
    // adapter or every adapter.
    options->adapterGiven = app.count("--adapter") > 0;
    // An empty text also lands in this branch, as it holds no character other than a digit; the
    // inner test then leaves the network at 0. "3" gives network 3, while a text with separators
    // is read as an address.
    if (values.network.find_first_not_of("0123456789") == std::string::npos) {
        if (!values.network.empty()) options->network = std::stoi(values.network);
    } else {
        options->networkByAddress =
            ParseMacAddress(values.network, &options->networkAddress, cli::kMacSeparators);
    }
    return -1;
}
