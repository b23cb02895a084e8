// The tree list: qvTreeList (the list and root of its tree) and
// qvTreeListNode (every other node of it).
#pragma once

#include "tree/qvTreeList.h"
#include "tree/qvTreeListNode.h"
