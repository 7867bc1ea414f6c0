// Stopping DMA by PCI devices before the exit from boot services.
#ifndef VARKO_UEFI_PCI_DMA_STOP_H
#define VARKO_UEFI_PCI_DMA_STOP_H

// Reports its own failures; the exit goes on either way.
void stop_pci_bridge_dma();

#endif
