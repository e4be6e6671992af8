// INCOMPLETE: placeholder; the calls grow here.
#ifndef WENDU_H
#define WENDU_H
#endif
