/*
 * Renders the device reports of a run in two forms: an aligned table for people on a stream the
 * caller picks, and a single JSON object on standard output. Neither changes the reports. The JSON
 * is joined from strings, so plain texts pass through JsonQuote, while fields that already hold
 * JSON are inserted as they are and must be valid when they arrive.
 */
#include "UpdateReport.h"

#include <algorithm>

#include "CommandLine.h"
#include "platform/Text.h"
#include "update/Transcript.h"

namespace {

// The comma goes before every element but the first, so an empty list gives "[]" and two texts
// give ["a","b"].
std::string JsonList(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (size_t i = 0; i < texts.size(); ++i) out += (i ? "," : "") + JsonQuote(texts[i]);
    return out + "]";
}

std::string JsonDevice(const DeviceReport& r) {
    // before, planned and after go in unquoted: they hold JSON objects, or the word null by
    // default. A negative adapter likewise becomes null rather than a number.
    return "{\"device\":" + JsonQuote(r.mac) + ",\"product\":" + JsonQuote(r.product) +
           ",\"result\":" + JsonQuote(r.result) + ",\"green\":" + (r.green ? "true" : "false") +
           ",\"written\":" + (r.written ? "true" : "false") + ",\"plan\":" + JsonQuote(r.plan) +
           ",\"reason\":" + JsonQuote(r.reason) + ",\"reasonCode\":" + JsonQuote(r.reasonCode) +
           ",\"nvramCopy\":" + JsonQuote(r.nvramCopy) + ",\"backup\":" + JsonQuote(r.backup) +
           ",\"seconds\":" + platform::Format("%.1f", r.seconds) + ",\"warnings\":" + JsonList(r.warnings) +
           ",\"adapter\":" + (r.adapter < 0 ? std::string("null") : std::to_string(r.adapter)) +
           ",\"network\":" + JsonQuote(r.network) + ",\"file\":" + JsonQuote(r.file) +
           ",\"before\":" + r.before + ",\"planned\":" + r.planned + ",\"after\":" + r.after + "}";
}

}  // namespace

// The table's cells: each column as wide as its widest cell, the last one left unpadded.
void PrintSummary(std::FILE* out, const std::vector<DeviceReport>& reports) {
    // The headings are the first row, so they take part in the widths and a column is never
    // narrower than its title.
    std::vector<std::vector<std::string>> rows = {
        {"ADAPTER", "NETWORK", "DEVICE", "PRODUCT", "RESULT", "SECONDS", "PLAN", "REASON"}};
    for (const DeviceReport& r : reports) {
        std::string what = r.plan.empty() ? std::string("nothing") : r.plan;
        // Warnings share the PLAN column: a device without a plan and with one warning shows
        // "nothing; " and the warning.
        for (const std::string& warning : r.warnings) what += "; " + warning;
        // A green device's reason is its last status text: only a device that did not end well needs one.
        const std::string reason = r.green || r.reason.empty() ? "-" : cli::Escaped(r.reason);
        // Product and reason are escaped before the widths are measured, so the padding fits the
        // text that is printed.
        rows.push_back({r.adapter < 0 ? std::string("-") : std::to_string(r.adapter),
                        r.network.empty() ? std::string("-") : r.network, r.mac, cli::Escaped(r.product),
                        r.result, platform::Format("%.1f", r.seconds), what, reason});
    }
    std::vector<size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            // The width is the largest size in the column, so this unsigned subtraction can't go
            // below zero. Under SECONDS, "12.3" gets three blanks in front to fill seven places.
            const std::string pad(widths[c] - row[c].size(), ' ');
            // ADAPTER and SECONDS are numbers: right-aligned.
            line += c == 0 || c == 5 ? pad + row[c] : c + 1 == row.size() ? row[c] : row[c] + pad;
            if (c + 1 < row.size()) line += "  ";
        }
        std::fprintf(out, "%s\n", line.c_str());
    }
    std::fflush(out);
}

void PrintJson(const Options& options, const std::vector<DeviceReport>& reports, int exitCode,
               const std::string& problem, const std::string& transcript,
               const std::string& transcriptProblem, const std::string& auditFields) {
    // True as soon as one device was written to. It is worked out in the same pass as the device
    // list because it stands before that list in the output.
    bool written = false;
    std::string devices;
    for (const DeviceReport& r : reports) {
        written = written || r.written;
        devices += (devices.empty() ? "" : ",") + JsonDevice(r);
    }
    // auditFields follows the transcript's value directly, so it must be empty or begin with a
    // comma and hold complete members. A transcript problem becomes the one entry of the top-level
    // warnings, separate from those of the devices.
    const std::string out =
        platform::Format("{\"schemaVersion\":%d", kReportSchemaVersion) +
        ",\"command\":" + JsonQuote(options.verify ? "verify" : "program") +
        ",\"file\":" + JsonQuote(options.file) + ",\"dryRun\":" + (options.dryRun ? "true" : "false") +
        ",\"written\":" + (written ? "true" : "false") + ",\"exitCode\":" + std::to_string(exitCode) +
        ",\"problem\":" + JsonQuote(problem) + ",\"transcript\":" + JsonQuote(transcript) + auditFields +
        ",\"warnings\":" +
        JsonList(transcriptProblem.empty() ? std::vector<std::string>{}
                                           : std::vector<std::string>{transcriptProblem}) +
        ",\"devices\":[" + devices + "]}\n";
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
}
