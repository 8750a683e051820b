// The companion library as the program sees it. The declarations live once,
// in src/quorutility; the program's logic includes this header only, so the
// library could be swapped for another build of the same contract.
#pragma once

#include "quorutility/AtomicFile.h"
#include "quorutility/BrelParser.h"
#include "quorutility/FolderDialog.h"
#include "quorutility/QuorDS.h"
#include "quorutility/QuorLang.h"
#include "quorutility/SampleGrabberCB.h"
