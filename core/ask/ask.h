// The ask engine in one include: records and events, the model interface, the seen-notes
// ledger and thread, citations and sources, the search step, the agent loop, the answer
// without tools and the body of a saved answer. The engine knows nothing of pages, channels
// or settings: its callers pass the model (Chat) and the event sink (Sink).
#pragma once

#include "core/ask/agent.h"
#include "core/ask/chat.h"
#include "core/ask/cite.h"
#include "core/ask/memory_text.h"
#include "core/ask/records.h"
#include "core/ask/search.h"
#include "core/ask/seen.h"
#include "core/ask/sources.h"
