#include "platform/candriver/qtframe.h"

#include <algorithm>

namespace candriver {

Frame FrameFromQt(const QCanBusFrame& in) {
    Frame frame;
    frame.error = in.frameType() == QCanBusFrame::ErrorFrame;
    // An error frame's identifier is its class bits, as the kernel sends it;
    // Qt keeps them apart and reports 0 as its identifier.
    frame.id = frame.error ? static_cast<std::uint32_t>(in.error().toInt()) : in.frameId();
    frame.extended = in.hasExtendedFrameFormat();
    frame.remote = in.frameType() == QCanBusFrame::RemoteRequestFrame;
    frame.fd = in.hasFlexibleDataRateFormat();
    const QByteArray payload = in.payload();
    frame.length = static_cast<std::uint8_t>(std::min<qsizetype>(payload.size(), 8));
    std::copy_n(payload.constData(), frame.length, frame.data.begin());
    return frame;
}

QCanBusFrame FrameToQt(const Frame& frame) {
    QCanBusFrame out(frame.id, QByteArray(reinterpret_cast<const char*>(frame.data.data()), frame.length));
    out.setExtendedFrameFormat(frame.extended);
    if (frame.remote) out.setFrameType(QCanBusFrame::RemoteRequestFrame);
    return out;
}

}  // namespace candriver
