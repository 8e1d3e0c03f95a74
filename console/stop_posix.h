// The POSIX half of stopping that the other POSIX backends share (the
// serial link's waits): how a blocking call is ended by a stop request
// without the race between a look at the request and the call.
#pragma once

#include <poll.h>

// A descriptor that a stop makes non-blocking, so that a blocking read of
// it that the stop signal came just before returns at once (EAGAIN)
// instead of waiting; -1 for none. One at a time.
void setStopWakeDescriptor(int fd);

// poll, ended by a stop request: -1 with errno EINTR when a stop was asked
// for before it or comes while it waits.
int pollUnlessStopped(pollfd* fds, nfds_t count, int timeoutMs);
