/* The floor for starting a program: C, its C library, one line out. */
#include <stdio.h>

int main(void)
{
    puts("Brennic v. 0.2");
    return 0;
}
