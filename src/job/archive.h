// One top-level archive's life, written once for the archive search and the single-archive
// mode: found, handed to its slot's unpacker, logged, and scanned.
#pragma once

#include "core/job.h"
#include "core/report.h"
#include "core/settings.h"

namespace kelpo::job {

// The archive of the job is counted as found and reported.
void archive_found(const core::Settings& settings, core::Report& report, const core::Job& job);

// Unpacks the job's archive with its slot's unpacker into the work directory and scans what
// it gives (job/nest.h): a failed unpacker is logged, and the archive itself is scanned as
// a copy, with what the unpacker left, under its own name.
void unpack_and_scan(const core::Settings& settings, core::Report& report, core::Job& job);

}  // namespace kelpo::job
