#include "services/reception_reporting/reception_reporting.h"

#include "services/reception_reporting/reception_report_document.h"
#include "services/reception_reporting/reception_reporting_adaptors.h"
#include "services/reception_reporting/reception_reporting_log_events.h"
#include "services/reception_reporting/rr_parser_receptionReportRequest.h"
