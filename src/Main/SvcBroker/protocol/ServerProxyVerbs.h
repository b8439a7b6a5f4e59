// The verb functions of the REST client: each makes one request on a service,
// signs it with the session (unless said otherwise), sets verb, path,
// headers and body, logs it, sends it, checks the status and reads what it
// needs of the answer. Also the status check and the body reader that every
// request shares, and the session's own two requests (registration and the
// server list).
//
// Plain functions: a service and its requests belong to the calling thread;
// the session is shared and guards itself.
//
// Every function throws what the transport throws (CWin32HttpException) and
// what CheckResponse throws (the session exceptions).
#pragma once

#include <memory>
#include <string>

#include "win32/WinTypes.h"

class CSessionPolicy;
class IHttpResponse;
class IHttpService;

// Reads the body: up to Content-Length bytes into a buffer that grows with
// the bytes that arrive, never to the length claimed; the bytes actually read
// are the text (zero bytes included). Logs the length and, when `logContent`,
// the text. An answer without a length is an empty text.
std::string ReadResponseBody(IHttpResponse& response, bool logContent = true);

// Returns for 200, 201, 202 and 204. Otherwise throws:
//  409: CAuthException with X-ZB-SN and X-ZB-MS, after handing the sequence
//       number (an absent one restarts the counter) and the key, when one
//       came, to the session. Only the site, reached over HTTPS with its
//       certificate checked (`fromSite`), can replace the key at once; a key
//       in a data server's plain-HTTP answer, which anyone on the path could
//       forge, is offered to the session as a candidate for the site to
//       confirm (CSessionPolicy::OfferSecretKey);
//  503: CRetryException with Retry-After as whole seconds (0 when absent or
//       not a decimal number, as with an HTTP date);
//  any other status: CSessionErrorException when the body is the service's
//       error object, else CSessionException {status, status text}; a 502 or
//       504 without an error object comes from a gateway, not the service,
//       and is CRetryException with 0 seconds.
// A transport failure while the error body is read passes through.
void CheckResponse(CSessionPolicy& session, IHttpResponse& response, bool fromSite);

// GET; the X-ZB-Link-URI header into `link` when it is not null.
std::string get_json_resource_link(CSessionPolicy& session, IHttpService& service, const std::string& path, bool secure,
                                   std::string* link);
std::string get_json_resource(CSessionPolicy& session, IHttpService& service, const std::string& path, bool secure);
// GET with X-ZB-VERSION (sent even when empty); the ETag header into `tag`.
std::string get_json_resource_version(CSessionPolicy& session, IHttpService& service, const std::string& path,
                                      const std::string& version, std::string* tag);
// PUT of a text without a content type.
void put_json_resource(CSessionPolicy& session, IHttpService& service, const std::string& path, const std::string& body,
                       bool secure);
// PUT of image/jpeg bytes.
void put_binary_resource(CSessionPolicy& session, IHttpService& service, const std::string& path, const void* bytes,
                         DWORD length);
void delete_resource(CSessionPolicy& session, IHttpService& service, const std::string& path);
// GET of bytes: `*bytes` is a block from malloc holding the bytes read (up to
// the answer's length), which the caller releases with free (null when none
// came); `*length` the bytes read. The content type and the view count when asked.
void get_binary_resource(CSessionPolicy& session, IHttpService& service, const std::string& path, BYTE** bytes,
                         DWORD* length, std::string* contentType, ULONG* views);
// HEAD; the view count when asked.
void head_resource(CSessionPolicy& session, IHttpService& service, const std::string& path, ULONG* views);
// POST with the content type given; returns the answer's body.
std::string post_resource(CSessionPolicy& session, IHttpService& service, const std::string& path,
                          const char* contentType, const std::string& body);
std::string post_json_resource(CSessionPolicy& session, IHttpService& service, const std::string& path,
                               const std::string& body);
// POST of a new item, as post_resource, with the success status in
// `*status`. Once the service has accepted the item, a body that cannot be
// read whole (cut, over the transport's cap) is CUnusableAnswerException: the
// item exists on the service, so the creation must not count as failed.
std::string post_creation(CSessionPolicy& session, IHttpService& service, const std::string& path,
                          const char* contentType, const std::string& body, int* status);
// POST without a content type; the answer is not read.
void post_untyped_resource(CSessionPolicy& session, IHttpService& service, const std::string& path,
                           const std::string& body);

// The session's requests, over HTTPS on the site host. Both check the status
// and return the answer for the caller to read.
// POST /clients/registrations, unsigned and without a body.
std::shared_ptr<IHttpResponse> post_registration(CSessionPolicy& session, IHttpService& service);
// GET of the server list, signed.
std::shared_ptr<IHttpResponse> get_server_list_response(CSessionPolicy& session, IHttpService& service,
                                                        const std::string& path);

// The data servers' port: the machine-wide ServerPort value (80 when absent).
WORD ReadServerPort();
