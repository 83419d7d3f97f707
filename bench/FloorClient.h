#pragma once

#include "RecordingRelay.h"

#include <QString>
#include <vector>

/// One replay by the floor client.
struct FloorRun
{
    bool ok = false;
    qint64 nanos = 0; ///< from before the connect until the last chunk has been written
    QString error;
};

/// The emulator's own floor: a client without logic on a plain blocking socket. It connects to 127.0.0.1:`port`,
/// sends each chunk as soon as the router's output has reached the length it had when the chunk was recorded, and
/// stops the clock when the last byte has been written. It then reads until the router closes the connection, so
/// the next run finds the emulator idle.
FloorRun runFloor(quint16 port, const std::vector<RecordedChunk> &chunks);

/// The same replay on a QTcpSocket in the event loop, as the program's client reads and writes: what is left between
/// it and runFloor() is the event loop's own cost, and what is left between it and the program is the client's.
FloorRun runEventLoopFloor(quint16 port, const std::vector<RecordedChunk> &chunks);
