// The data-services engines in one include: storage, host, alarms, historian, mirror, audit
// trail, exports and connectors.
#pragma once
#include "stage4/alarm_engine.h"
#include "stage4/audit_trail_engine.h"
#include "stage4/export_manager.h"
#include "stage4/historian_engine.h"
#include "stage4/integration_manager.h"
#include "stage4/remote_alarm_mirror.h"
#include "stage4/stage4_services.h"
#include "stage4/stage4_storage.h"
