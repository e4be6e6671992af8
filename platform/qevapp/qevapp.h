// INCOMPLETE: placeholder; the calls grow here.
#ifndef QEVAPP_H
#define QEVAPP_H
#endif
