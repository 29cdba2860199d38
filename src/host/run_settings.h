// The run's one settings value (RunConfig) from the instance record: derived
// at startProc from the record's flags, the host's requests and the
// environment, and again from the flags whenever they change (the dialog
// writes them between two frames); with the log as the run's observer.
#pragma once

#include "host/motion_filter_data.h"
#include "host/run_environment.h"

// What a run starts with: the host's requests where it made them, else what
// the environment says.
RunConfig startingRunConfig(const HostRequests& requests, const RunEnvironment& environment);

// The record's flags as they stand into the run's settings, the log (when
// writeLog is set) and the host's observer registered on the run.
void applyRecordSettings(MotionFilterData* mfd);

// applyRecordSettings when the record's settings changed since they were last
// applied.
void refreshRunSettings(MotionFilterData* mfd);

// The log line of a frame, written to the record's log path as it stands.
void writeRecordLog(const MotionFilterData* mfd, const FrameResult& result);
