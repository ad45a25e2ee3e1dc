/*
 * Runs the INDI parser on a live connection to a real server and records, from the parser thread,
 * the whole session it hands on. The test asks for all properties and for BLOBs, connects the
 * camera, takes one short exposure, and waits for the first image's BLOB. It then shuts the socket
 * down and checks several things: the parse ends, the descriptor stays open, and every element was
 * closed in order. The base64 text of the BLOB must arrive in bounded pieces and decode to a whole
 * FITS file of the announced size.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "indi/protocol/INDIParser.h"
#include "support/PXStream.h"
#include "tests/testsupport/INDITestPeer.h"
#include "tests/testsupport/TestEnvironment.h"
#include "tests/testsupport/TestThread.h"

using namespace std::chrono_literals;

namespace {

// Generous bounds for a simulator on a busy machine.
constexpr auto propertiesBound = 60s;
// Longer than the property bound, because the wait covers an exposure and then the transfer of a
// multi-megabyte encoded frame.
constexpr auto imageBound = 120s;

// Follows an INDI session from the parser thread: which vectors arrived, and
// the BLOB of the first image.
class SessionRecorder : public INDIParserDelegate {
  public:
    void parserDidStartStream() override {}
    // Only top-level elements are listed, as "name device.name". For the first oneBLOB the
    // counters and text are reset when its start tag arrives.
    void parserDidStartElement(std::string_view name, INDIAttributes attributes) override {
        std::lock_guard lock(mutex_);
        if (open_.empty()) {
            vectors_.push_back(std::string(name) + " " + attributes["device"] + "." +
                               attributes["name"]);
        }
        if (name == "oneBLOB" && !blobDone_) {
            blobAttributes_ = attributes;
            blobTexts_ = 0;
            blobText_.clear();
        }
        open_.emplace_back(name);
    }
    void parserFoundCharacters(std::string_view text) override {
        std::lock_guard lock(mutex_);
        // Only text directly inside the first oneBLOB is kept; text of nested elements or of later
        // BLOBs is ignored.
        if (!open_.empty() && open_.back() == "oneBLOB" && !blobDone_) {
            ++blobTexts_;
            largestBlobText_ = std::max(largestBlobText_, text.size());
            blobText_.append(text);
        }
    }
    void parserDidEndElement(std::string_view name) override {
        std::lock_guard lock(mutex_);
        // An end tag that does not match the innermost open element is counted instead of popped,
        // so a nonzero count shows mismatched callbacks.
        if (open_.empty() || open_.back() != name) {
            ++unbalanced_;
        } else {
            open_.pop_back();
        }
        // Any oneBLOB end sets the flag, and it never goes back, which freezes the recorded text
        // at the first image.
        blobDone_ = blobDone_ || name == "oneBLOB";
        changed_.notify_all();
    }
    void parserDidFinishStream(std::string_view message) override {
        std::lock_guard lock(mutex_);
        finish_ = message;
        finished_ = true;
        changed_.notify_all();
    }

    // Returns false both on timeout and when the stream finished before the vector came, so a
    // closed connection fails fast.
    bool waitForVector(const std::string& vector, std::chrono::seconds bound) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] {
            return finished_ ||
                   std::find(vectors_.begin(), vectors_.end(), vector) != vectors_.end();
        }) && !finished_;
    }
    // True only if a BLOB ended. A stream that finished first wakes the wait but still yields
    // false.
    bool waitForBlob(std::chrono::seconds bound) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return finished_ || blobDone_; }) && blobDone_;
    }
    bool waitForFinish() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kEventuallyLimit, [&] { return finished_; });
    }

    // Read after the parse has finished.
    const std::vector<std::string>& vectors() const { return vectors_; }
    const INDIAttributes& blobAttributes() const { return blobAttributes_; }
    const std::string& blobText() const { return blobText_; }
    int blobTexts() const { return blobTexts_; }
    size_t largestBlobText() const { return largestBlobText_; }
    int unbalanced() const { return unbalanced_; }
    const std::string& finish() const { return finish_; }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> open_;
    std::vector<std::string> vectors_;
    INDIAttributes blobAttributes_;
    std::string blobText_;
    int blobTexts_ = 0;
    size_t largestBlobText_ = 0;
    bool blobDone_ = false;
    int unbalanced_ = 0;
    std::string finish_;
    bool finished_ = false;
};

// Shuts the connection down when it goes, which ends a parse still reading.
struct HangUp {
    int descriptor;
    // Shutting down both directions makes a blocked read in the parser return without closing the
    // descriptor, which the test later checks is still open.
    ~HangUp() { ::shutdown(descriptor, SHUT_RDWR); }
};

// The bytes of base64 text, line breaks skipped.
std::string decodeBase64(const std::string& text) {
    // Characters outside the alphabet, such as line breaks and "=" padding, are skipped. Each kept
    // character adds 6 bits, and a byte is emitted whenever 8 are held, so four characters give 24
    // bits and three bytes. Leftover bits under 8 are dropped.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        const size_t value = alphabet.find(c);
        if (value == std::string::npos) {
            continue;
        }
        // Only the lowest count+8 bits are ever read, so older bits shifting out of the unsigned
        // value do no harm.
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<char>((bits >> count) & 0xff));
        }
    }
    return bytes;
}

}  // namespace

TEST(INDIParserAgainstAServer, ParsesAWholeSessionIncludingARealImageBlob) {
    INDITestPeer peer;
    ASSERT_TRUE(peer.ready());
    TestEnvironment environment;
    const auto stream = PXStream::initWithHost(INDITestPeer::host, peer.port());
    ASSERT_TRUE(stream);

    auto recorder = std::make_shared<SessionRecorder>();
    // The recorder is shared with the parser thread; every callback takes its lock, and the test
    // reads the results only after joining.
    TestThread parsing([&] { INDIParser(*stream).parseWithDelegate(recorder); });
    // However the test leaves, the parse ends before the thread is joined.
    const HangUp hangUp{stream->handle()};
    const std::string ccd = INDITestPeer::ccdDevice;

    // The getProperties comes first so the server lists the devices, and enableBLOB with Also adds
    // BLOBs to the normal traffic. The CONNECT switch makes the camera define its exposure
    // property.
    const std::string start = "<getProperties version='1.7'/>\n<enableBLOB device='" + ccd +
                              "'>Also</enableBLOB>\n<newSwitchVector device='" + ccd +
                              "' name='CONNECTION'><oneSwitch name='CONNECT'>On</oneSwitch>"
                              "</newSwitchVector>\n";
    ASSERT_TRUE(stream->write(start));
    // The exposure property exists once the camera is connected.
    ASSERT_TRUE(
        recorder->waitForVector("defNumberVector " + ccd + ".CCD_EXPOSURE", propertiesBound));
    const std::string expose = "<newNumberVector device='" + ccd +
                               "' name='CCD_EXPOSURE'><oneNumber name='CCD_EXPOSURE_VALUE'>0.1"
                               "</oneNumber></newNumberVector>\n";
    ASSERT_TRUE(stream->write(expose));
    // The result is kept and not asserted yet, so the connection is shut down and the thread
    // joined even when no image came.
    const bool imaged = recorder->waitForBlob(imageBound);

    ::shutdown(stream->handle(), SHUT_RDWR);
    // The parse must notice the shutdown and report the end of the stream, not block in a read.
    EXPECT_TRUE(recorder->waitForFinish()) << "the parse went on after the shutdown";
    parsing.join("the parse went on after the shutdown");
    // F_GETFD fails on a closed descriptor, so a non-negative result shows the parser left closing
    // to the stream's owner.
    EXPECT_GE(::fcntl(stream->handle(), F_GETFD), 0) << "the parser closed the stream";
    ASSERT_TRUE(imaged) << recorder->finish();

    const auto& vectors = recorder->vectors();
    EXPECT_NE(std::find(vectors.begin(), vectors.end(), "defSwitchVector " + ccd + ".CONNECTION"),
              vectors.end());
    EXPECT_NE(
        std::find(vectors.begin(), vectors.end(),
                  std::string("defSwitchVector ") + INDITestPeer::telescopeDevice + ".CONNECTION"),
        vectors.end());
    EXPECT_NE(std::find(vectors.begin(), vectors.end(), "setBLOBVector " + ccd + ".CCD1"),
              vectors.end());
    EXPECT_EQ(recorder->unbalanced(), 0);

    // The simulator's 1280 x 1024 16-bit frame as a FITS file, base64-encoded
    // in one run of text, handed on in pieces as it was read: never held whole.
    EXPECT_EQ(recorder->blobAttributes().at("format"), ".fits");
    // The pixels alone are 1280 × 1024 × 2 = 2,621,440 bytes, about 3,495,000 base64 characters.
    // The header and block padding take the text past 3.5 million.
    EXPECT_GT(recorder->blobText().size(), 3'500'000u);
    // No piece handed to the delegate may exceed 64 KiB (65,536 bytes).
    EXPECT_LE(recorder->largestBlobText(), size_t{64} << 10);
    // With pieces of at most 65,536 bytes, 3.5 million characters need at least 53 pieces, which
    // shows the text was never passed on whole.
    EXPECT_GE(static_cast<size_t>(recorder->blobTexts()),
              recorder->blobText().size() / (size_t{64} << 10));
    const std::string fits = decodeBase64(recorder->blobText());
    EXPECT_EQ(std::to_string(fits.size()), recorder->blobAttributes().at("size"));
    // A FITS file is a whole number of 2880-byte blocks, and its header opens with the SIMPLE
    // keyword.
    EXPECT_EQ(fits.size() % 2880, 0u);
    EXPECT_GT(fits.size(), 1280u * 1024 * 2);
    EXPECT_EQ(fits.substr(0, 9), "SIMPLE  =");
}
