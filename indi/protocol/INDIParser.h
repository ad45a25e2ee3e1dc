#pragma once

#include <memory>
#include <mutex>

#include "indi/protocol/INDILimits.h"
#include "indi/protocol/INDIParserDelegate.h"

class PXStream;

// Reads one INDI connection's stream of elements and reports it to a delegate.
// Each connection makes its own parser and runs it once; the parse ends when
// the peer closes the connection or the input breaks the grammar, and the
// delegate then gets parserDidFinishStream with the reason. The parser never
// closes the stream: its owner keeps it open while the parse runs and treats
// the end of the parse as the end of the connection.
class INDIParser {
  public:
    // Keeps only the stream's descriptor.
    explicit INDIParser(const PXStream& stream, const INDILimits& limits = {});
    explicit INDIParser(int descriptor, const INDILimits& limits = {});
    INDIParser(const INDIParser&) = delete;
    INDIParser& operator=(const INDIParser&) = delete;

    // Stores the delegate and runs the whole parse on the calling thread,
    // returning, when it has ended, the status that ended it.
    int parseWithDelegate(std::shared_ptr<INDIParserDelegate> delegate);
    // Once the parse has ended: the system error of the read that ended it
    // ("read: " and its text is the caller's line to log, within the peer's
    // budget); 0 when the peer closed the connection or the input did not
    // end it. Nothing is logged here: a normal close is no error.
    int readError() const { return readError_; }
    // Once the parse has ended: whether the peer closed the connection between
    // elements, the normal end of a stream, whose status ("no document tag
    // found") reports no error.
    bool closedByPeer() const { return closedByPeer_; }

    // The delegate that receives the events; it may be replaced from another
    // thread while a parse runs, and each event goes to the one set then.
    // Setting a delegate hands it the parser's limits.
    std::shared_ptr<INDIParserDelegate> delegate() const;
    void setDelegate(std::shared_ptr<INDIParserDelegate> delegate);

    int socket() const { return socket_; }
    const INDILimits& limits() const { return limits_; }

  private:
    const int socket_;
    const INDILimits limits_;
    int readError_ = 0;
    bool closedByPeer_ = false;
    mutable std::mutex delegateMutex_;
    std::shared_ptr<INDIParserDelegate> delegate_;
};
