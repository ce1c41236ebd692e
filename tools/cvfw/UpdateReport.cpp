#include "UpdateReport.h"

#include "CommandLine.h"
#include "platform/Text.h"
#include "update/Transcript.h"

namespace {

std::string JsonList(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (size_t i = 0; i < texts.size(); ++i) out += (i ? "," : "") + JsonQuote(texts[i]);
    return out + "]";
}

std::string JsonDevice(const DeviceReport& r) {
    return "{\"device\":" + JsonQuote(r.mac) + ",\"product\":" + JsonQuote(r.product) +
           ",\"result\":" + JsonQuote(r.result) + ",\"green\":" + (r.green ? "true" : "false") +
           ",\"written\":" + (r.written ? "true" : "false") + ",\"plan\":" + JsonQuote(r.plan) +
           ",\"reason\":" + JsonQuote(r.reason) + ",\"nvramCopy\":" + JsonQuote(r.nvramCopy) +
           ",\"seconds\":" + platform::Format("%.1f", r.seconds) + ",\"warnings\":" + JsonList(r.warnings) +
           ",\"adapter\":" + (r.adapter < 0 ? std::string("null") : std::to_string(r.adapter)) +
           ",\"network\":" + JsonQuote(r.network) + ",\"file\":" + JsonQuote(r.file) +
           ",\"before\":" + r.before + ",\"planned\":" + r.planned + ",\"after\":" + r.after + "}";
}

}  // namespace

void PrintSummary(std::FILE* out, const std::vector<DeviceReport>& reports) {
    std::fprintf(out, "%-17s  %-24s  %-8s  %7s  %s\n", "DEVICE", "PRODUCT", "RESULT", "SECONDS", "WRITTEN");
    for (const DeviceReport& r : reports) {
        std::string what = r.plan.empty() ? std::string("nothing") : r.plan;
        for (const std::string& warning : r.warnings) what += "; " + warning;
        std::fprintf(out, "%-17s  %-24s  %-8s  %7.1f  %s\n", r.mac.c_str(), cli::Escaped(r.product).c_str(),
                     r.result.c_str(), r.seconds, what.c_str());
    }
    std::fflush(out);
}

void PrintJson(const Options& options, const std::vector<DeviceReport>& reports, int exitCode,
               const std::string& problem, const std::string& transcript, const std::string& auditFields) {
    bool written = false;
    std::string devices;
    for (const DeviceReport& r : reports) {
        written = written || r.written;
        devices += (devices.empty() ? "" : ",") + JsonDevice(r);
    }
    const std::string out =
        platform::Format("{\"schemaVersion\":%d", kReportSchemaVersion) +
        ",\"command\":" + JsonQuote(options.verify ? "verify" : "program") +
        ",\"file\":" + JsonQuote(options.file) + ",\"dryRun\":" + (options.dryRun ? "true" : "false") +
        ",\"written\":" + (written ? "true" : "false") + ",\"exitCode\":" + std::to_string(exitCode) +
        ",\"problem\":" + JsonQuote(problem) + ",\"transcript\":" + JsonQuote(transcript) + auditFields +
        ",\"devices\":[" + devices + "]}\n";
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
}
