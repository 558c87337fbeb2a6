// The report call: the one frame in which every heartbeat request is made.
// A sender gathers its values, fills its record and hands the operation's
// stub to Report::send; connecting, retrying, the fault report and the
// teardown happen here and nowhere else.
#pragma once

#include <functional>

#include "server_link/endpoint.h"
#include "server_link/soap_session.h"

namespace qv {

struct ReportLines {
    const char* success;  // written with a line feed; a %s format when the sender passes a success argument
    const char* retry;    // format; %d is the number of the attempt that failed
};

constexpr int kReportAttempts = 5;
constexpr unsigned kRetryPauseSeconds = 1;

// One attempt: the stub's call through a plain pointer and its context. A
// std::function holding the stub's call would allocate, and an allocation
// that fails before the first attempt would throw out of the library.
using Attempt = int (*)(struct soap* soap, void* call);
// Small enough for std::function's own storage (one reference captured): no allocation.
using SuccessArgument = std::function<const char*()>;

// Up to five attempts one second apart; true when one returned SOAP_OK.
bool run_attempts(struct soap* soap, Attempt attempt, void* call, const ReportLines& lines,
                  const SuccessArgument& success_argument);

class Report {
public:
    // A fresh context; rebuilds the endpoint from the server address.
    explicit Report(const AttemptLimits& limits = attempt_limits());
    // A fresh context on the endpoint as the caller last built it: a series
    // of calls made for one task goes to one server.
    struct AsBuiltEndpoint {};
    explicit Report(AsBuiltEndpoint, const AttemptLimits& limits = attempt_limits());

    // Sends request with the operation's stub; the reply stays readable in
    // response until this Report is destroyed.
    template <typename Request, typename Response>
    bool send(int (*stub)(struct soap*, const char*, const char*, Request*, Response*), Request& request,
              Response& response, const ReportLines& lines, const SuccessArgument& success_argument = {}) {
        Call<Request, Response> call{stub, &request, &response};
        return run_attempts(session_.get(), &Call<Request, Response>::attempt, &call, lines, success_argument);
    }

    // The request's URL-encoded text came from the library's own encoder
    // (URLEncode), so it holds only the encoder's bytes: it goes out without
    // the per-byte look that a host's text needs.
    void encoded_by_library(const char* text) { transport(session_.get()).library_encoded = text; }

private:
    template <typename Request, typename Response>
    struct Call {
        int (*stub)(struct soap*, const char*, const char*, Request*, Response*);
        Request* request;
        Response* response;
        static int attempt(struct soap* soap, void* self) {
            auto* c = static_cast<Call*>(self);
            return c->stub(soap, qv::endpoint(), nullptr, c->request, c->response);
        }
    };
    SoapSession session_;
};

}  // namespace qv
