// The runtime lands here.
