error "gamma is excluded and must not be packed"
