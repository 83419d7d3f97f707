#pragma once

#include <optional>

/// What the program asks of the system about itself when it starts: its limit on open descriptors, its standard
/// streams, and an interrupt it wants to finish its work on rather than die.
namespace Process {

/// Raises the limit on open descriptors (files and connections) to the most the system allows this program, where it
/// allows raising it at all.
void raiseDescriptorLimit();

/// How many more descriptors the program may open now; nothing when the system sets no limit that counts
/// connections.
std::optional<int> descriptorsLeft();

/// Makes a write to a standard stream whose reader has gone fail, instead of ending the program, and keeps a standard
/// stream that was closed at the start closed for writing: its number is never handed to a file or connection the
/// program opens later, and a write to it fails.
void guardStandardStreams();

/// From now on the first Ctrl+C (or a request to terminate) only sets a flag that interruptRequested() reads; the next
/// one ends the program as usual.
void catchFirstInterrupt();

/// True once the interrupt catchFirstInterrupt() waits for has come.
bool interruptRequested();

} // namespace Process
