// Sockets and HTTP message pieces shared by the scenario origin, client
// and server harness.  Every wait is bounded: a call takes a time-out in
// milliseconds and gives up when it passes.
#ifndef TESTS_SCENARIO_NET_H
#define TESTS_SCENARIO_NET_H

#include <atomic>
#include <string>
#include <utility>
#include <vector>

// Header fields in the order received or to be sent.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The first value of the field (name compared without case); "" when absent.
std::string HeaderValue(const HeaderList &h, const std::string &name);
bool HasHeader(const HeaderList &h, const std::string &name);
size_t HeaderCount(const HeaderList &h, const std::string &name);
// Whether any field of the name lists the token in its comma-separated
// value (without case): "Connection: keep-alive, close" holds "close".
bool HeaderHasToken(const HeaderList &h, const std::string &name, const std::string &token);

// Splits a message head (the text before the blank line) into its first
// line and its fields; the values lose their surrounding blanks.  False
// when a field line has no colon or a name is empty.
bool ParseHead(const std::string &head, std::string *firstLine, HeaderList *fields);

// Decodes chunked framing from buf at *pos, appending the data to body and
// any trailer fields to trailers.  Resumable: *pos moves only over whole
// chunks, so a later call with more bytes continues.  1 when the last
// chunk and trailers were read, 0 when more bytes are needed, -1 when the
// framing is malformed.
int DecodeChunked(const std::string &buf, size_t *pos, std::string *body, HeaderList *trailers);
// body in chunks of chunkSize bytes (0: one chunk), then the last chunk.
std::string EncodeChunked(const std::string &body, size_t chunkSize = 0);

// The standard reason text of a status code ("Unknown" for others).
const char *StatusReason(int status);
// An HTTP date (IMF-fixdate) of the time.
std::string HttpDate(long long unixSeconds);

// A TCP socket listening on addr:port (port 0: the system picks), non-
// blocking; *boundPort gets the port.  -1 on failure.
int ListenTcp(const std::string &addr, int port, int *boundPort, int backlog = 64);
// A non-blocking socket connected to addr:port within timeoutMs, bound
// first to sourceAddr when that is given.  -1 on failure or time-out.
int ConnectTcp(const std::string &addr, int port, int timeoutMs, const std::string &sourceAddr = "");
// Sends all of data on a non-blocking socket within timeoutMs; false on
// error, time-out, or when *stop (if given) turns true.
bool SendAll(int fd, const std::string &data, int timeoutMs, const std::atomic<bool> *stop = nullptr);
// Waits up to timeoutMs for bytes and appends what one read gives.
// >0 bytes read, 0 the peer closed, -1 error, -2 time-out.
int RecvSome(int fd, std::string *into, int timeoutMs);

// A port on addr that nothing listens on now (the system's pick, released).
int FreePort(const std::string &addr = "127.0.0.1");
// Whether the port can be listened on at the address now.
bool PortFreeAt(const std::string &addr, int port);
// The system's TCP sockets whose local port is port, one line each (state,
// local and remote address, owner): what held a port a start could not bind.
std::string SocketsOnPort(int port);
// The ports on which process pid holds listening TCP sockets (its open
// descriptors matched with the kernel's socket tables), sorted.
std::vector<int> ListeningPortsOf(int pid);
// Whether addr:port accepts a connection within timeoutMs (retried).
bool WaitForPort(const std::string &addr, int port, int timeoutMs = 30000);

long long MonoMs();

#endif
