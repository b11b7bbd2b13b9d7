// The note format in one include: front matter and metadata, front-matter editing, body
// scans and the shared grammar. Pure functions over text; any thread.
#pragma once

#include "core/note/edit.h"
#include "core/note/front_matter.h"
#include "core/note/grammar.h"
#include "core/note/meta.h"
#include "core/note/scan.h"
#include "core/note/yaml_value.h"
