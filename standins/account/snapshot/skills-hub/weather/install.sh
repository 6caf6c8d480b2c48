#!/usr/bin/env bash
printf "Fetching forecast data\r\n"
printf "Installing weather\r\n"
printf '%150s\n' | tr " " "w"
echo "Weather is ready"
