// INCOMPLETE: placeholder; the calls grow here.
#ifndef QUESK_H
#define QUESK_H
#endif
