// How the program ends on a signal: the temporary files of the outputs being
// written are removed first, and from the signal on no thread makes another.
#pragma once

#include "files/file_ops.h"

// The most temporary files written at once, one a job (-j): each has a
// place among those that the handlers remove.
constexpr int kMostPendingOutputs = 256;

// Makes an interrupt, hang-up, termination or broken-pipe signal (on
// Windows: Ctrl-C, Ctrl-Break, closing the console, logging off, shutting
// down) remove every temporary file told of through EndingNotice before the
// process ends as it would have.  A signal that the caller chose to ignore
// stays ignored.
void RemoveTemporaryFilesOnSignals();

// The notice that every output's save takes, so that the handlers know its
// temporary file: it refuses a new one once the process is ending, or when
// kMostPendingOutputs are being written.
TemporaryNotice EndingNotice();
