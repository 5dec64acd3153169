// How many stat() calls in this binary went through a /proc/PID/fd/N link (each took a second).
#pragma once

int HungMountStatCount();
