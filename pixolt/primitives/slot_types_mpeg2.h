#pragma once
// Types named by the rows of slots_mpeg2.def.
