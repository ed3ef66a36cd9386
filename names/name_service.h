// The common frame of every name service: refused while the layer is closed; a failure thrown
// inside the body is stored in the request; the stored status is thrown to the caller when the
// request's control byte asks for it and it is a failure.
#pragma once
#include "name_layer.h"
#include "name_request.h"
#include "raise_status.h"

template <class Body>
void RunNameService(NameRequest* request, Body body) {
  NTSTATUS status;
  if (!g_names.open) {
    status = STATUS_ACCESS_DENIED;
  } else {
    try {
      status = body();
    } catch (const StatusException& failure) {
      status = failure.status;
    }
  }
  request->status = status;
  if ((request->control & NAME_CONTROL_RAISE) && status < 0) RaiseStatus(status);
}
