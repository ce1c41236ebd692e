#include "engines/VerifyBatch.h"

#include <algorithm>
#include <cstring>

#include "engines/EepromEngine.h"
#include "engines/EepromProtocol.h"
#include "engines/EngineSupport.h"
#include "platform/Text.h"

namespace engines {

CVerifyBatch::CVerifyBatch(EngineContext& ctx, std::string what)
    : ctx_(ctx),
      what_(std::move(what)),
      size_(ctx.Session.VerifyBatch >= 2 ? std::min(ctx.Session.VerifyBatch, kMaxVerifyBatch) : 0) {}

void CVerifyBatch::FallBack(const std::string& why) {
    if (size_ == 0) return;
    size_ = 0;
    ctx_.Session.Warnings.push_back(
        platform::Format("%s was verified word by word: %s", what_.c_str(), why.c_str()));
}

void CVerifyBatch::ReadPage(const PageReads& reads, uint32_t page, const uint16_t* expected, uint32_t count,
                            uint16_t* out) {
    if (size_ == 0 || ctx_.Session.Aborted()) {
        reads.plain(out);
        return;
    }
    const auto same = [count](const uint16_t* a, const uint16_t* b) { return std::equal(a, a + count, b); };
    std::vector<uint16_t> batch(count);
    if (!checked_) {
        // The first page both ways: batches are trusted only where they read what the device's
        // own reads do.
        reads.plain(out);
        if (ctx_.Session.Aborted()) return;
        reads.seek(page);
        const bool held = reads.batched(batch.data());
        if (ctx_.Session.Aborted()) return;  // a failed call, already reported, or a stop
        if (held && same(batch.data(), out)) {
            checked_ = true;
            return;
        }
        FallBack(held ? "a batched read of its first page differed from the word-by-word read"
                      : "a batched read of its first page failed");
        reads.seek(page + 1);
        return;
    }
    if (!reads.batched(out)) {
        if (ctx_.Session.Aborted()) return;
        FallBack(platform::Format("a batched read of page %u failed", page));
        reads.seek(page);
        reads.plain(out);
        return;
    }
    if (same(out, expected)) return;
    // A page that differs counts only as the word-by-word read finds it.
    reads.seek(page);
    reads.plain(out);
    if (!ctx_.Session.Aborted() && same(out, expected))
        FallBack(platform::Format("a batched read of page %u differed from the word-by-word read", page));
}

bool CVerifyBatch::Call(const std::vector<uint16_t>& addresses, std::vector<uint16_t>* words) {
    if (ctx_.Session.Aborted()) return false;
    alignas(8) uint8_t records[kMaxVerifyBatch * VAZ_MULTIREAD_RECORD_SIZE] = {};
    const uint32_t asked = static_cast<uint32_t>(std::min<size_t>(addresses.size(), kMaxVerifyBatch));
    for (uint32_t i = 0; i < asked; ++i)
        std::memcpy(records + i * VAZ_MULTIREAD_RECORD_SIZE, &addresses[i], 2);
    uint32_t count = asked;
    CDeviceLink& link = ctx_.Link;
    const VAZRESULT result = link.Api().VAZMultiRead(link.Connection(), &link.Address(), 2, 0, &count,
                                                     records, VAZ_MULTIREAD_RECORD_SIZE, 0);
    if (result != VAZ_OK || count != asked) return false;
    words->resize(asked);
    for (uint32_t i = 0; i < asked; ++i)
        std::memcpy(&(*words)[i], records + i * VAZ_MULTIREAD_RECORD_SIZE + 2, 2);
    return true;
}

bool CVerifyBatch::ReadSame(uint16_t address, uint32_t count, uint16_t* words) {
    if (size_ == 0) return false;
    std::vector<uint16_t> answers;
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = std::min(count - done, size_);
        if (!Call(std::vector<uint16_t>(n, address), &answers)) return false;
        std::copy(answers.begin(), answers.end(), words + done);
        done += n;
    }
    return true;
}

bool CVerifyBatch::ReadPairs(uint16_t statusAddress, uint16_t dataAddress, uint32_t count, uint16_t* words) {
    if (size_ == 0) return false;
    std::vector<uint16_t> addresses, answers;
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = std::min(count - done, size_ / 2);
        addresses.clear();
        for (uint32_t k = 0; k < n; ++k) {
            addresses.push_back(statusAddress);
            addresses.push_back(dataAddress);
        }
        if (!Call(addresses, &answers)) return false;
        for (uint32_t k = 0; k < n; ++k) {
            // A busy interface's data read does not count, and moves nothing.
            if (answers[2 * k] & kEepromStatusBusy) return false;
            words[done + k] = answers[2 * k + 1];
        }
        done += n;
    }
    return true;
}

CEepromVerifyWords::CEepromVerifyWords(EngineContext& ctx, uint32_t start,
                                       std::function<uint16_t(uint32_t)> expected, uint32_t words)
    : ctx_(ctx), start_(start), expected_(std::move(expected)), words_(words), batch_(ctx, "the EEPROM") {}

uint16_t CEepromVerifyWords::Next() {
    const uint32_t i = next_++;
    if (i >= pageFirst_ && i - pageFirst_ < page_.size()) return page_[i - pageFirst_];
    const InterfaceRegisters& r = ctx_.Session.Registers;
    if (!batch_.Active() || i % kEepromPageWords != 0 || i >= words_)
        return ReadEepromData(ctx_, r.EepromData);

    const uint32_t page = i / kEepromPageWords;
    const uint32_t count = std::min(kEepromPageWords, words_ - i);
    std::vector<uint16_t> expected(count);
    for (uint32_t k = 0; k < count; ++k) expected[k] = expected_(i + k);
    CVerifyBatch::PageReads reads;
    reads.plain = [this, count, &r](uint16_t* out) {
        for (uint32_t k = 0; k < count; ++k) out[k] = ReadEepromData(ctx_, r.EepromData);
    };
    reads.batched = [this, count, &r](uint16_t* out) {
        return batch_.ReadPairs(LibraryAddress(r.EepromCommand), LibraryAddress(r.EepromData), count, out);
    };
    // The sequential read again from a page's start.
    reads.seek = [this, &r](uint32_t at) {
        WriteEepromRegister(ctx_, r.EepromCommand, EepromCmdIdle);
        OpenEepromTransfer(ctx_, start_ + kEepromPageBytes * at);
        WriteEepromRegister(ctx_, r.EepromCommand, EepromCmdRead);
    };
    page_.assign(count, 0);
    pageFirst_ = i;
    batch_.ReadPage(reads, page, expected.data(), count, page_.data());
    return page_[0];
}

}  // namespace engines
