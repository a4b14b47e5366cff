// Translators of the recorders' and HD TV walls' status.
#include <arpa/inet.h>
#include <string.h>

#include <memory>

#include "control/adapter/adp_notify_util.h"
#include "control/adapter/pelmodllapi.h"

using namespace adpnotify;

u32 CMcsAdp::OnPeriEqpStatusNotify(unsigned long, u32) { return 0; }
u32 CMcsAdp::OnVrsStatusNotify(unsigned long, u32) { return 0; }
u32 CMcsAdp::OnUpdateRecListNotify(unsigned long, u32) { return 0; }
u32 CMcsAdp::OnHduStatusListNotify(unsigned long, u32) { return 0; }
