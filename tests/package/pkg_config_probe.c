/* Built from the runtime's pkg-config flags alone, as C: the platform's C operations
   compile and link from a C program. Prints the service directory it would use. */
#include <binder/binder_ibinder.h>
#include <binder_host/binder_host.h>

#include <stdio.h>

int main(void) {
    printf("binder_ndk_host: service directory %s, maximum transaction %zu bytes\n",
           ABinderHost_getServiceDir(), ABinderHost_getMaxTransactionSize());
    return AIBinder_isRemote(NULL) ? 1 : 0;
}
