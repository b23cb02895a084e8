// The object store runtime: everything an application or a collection uses.
#pragma once

#include "qv/qvBatchLoad.h"
#include "qv/qvClass.h"
#include "qv/qvContainer.h"
#include "qv/qvFault.h"
#include "qv/qvHandle.h"
#include "qv/qvId.h"
#include "qv/qvItr.h"
#include "qv/qvLookup.h"
#include "qv/qvObj.h"
#include "qv/qvSession.h"
#include "qv/qvSignal.h"
#include "qv/qvVArray.h"
