// Numbers of the host services.
//
// Services whose numbers the host gives keep them (39.4 vxStepEnd, 39.70 vxMessageIssue, ...)
// and are declared with those numbers in the header of their area. Every other service gets its
// number from the vectors below, one vector per area, so that each area's header can add
// entries without touching another's:
//
//   vector  area                                                  declared in
//   240     messages, log lines, trace printing                   zsvc_core.h
//   241     system options, macro variables, names, text, NLS     zsvc_core.h
//   242     statements, tokens, variable-list terms               zsvc_parse.h
//   243     procedure information, modules, callbacks, tasks      zsvc_core.h
//   244     pools and memory                                      zsvc_core.h
//   245     data sets, variable lists, formats, output data sets  zsvc_data.h
//   246     record stores, record engine, sorts, trees, sweep     zsvc_data.h
//   247     graphics devices                                      zsvc_output.h
//   248     floating-point exceptions and math errors             zsvc_core.h
//
// Entries within a vector are numbered from 0 in the order of their declarations; a number,
// once used, is never reused for another service.
#pragma once

enum ZSvcVector : int {
  ZSV_MSG = 240,
  ZSV_OPT = 241,
  ZSV_PARSE = 242,
  ZSV_PROC = 243,
  ZSV_POOL = 244,
  ZSV_DATA = 245,
  ZSV_STORE = 246,
  ZSV_GFX = 247,
  ZSV_FPE = 248,
};
