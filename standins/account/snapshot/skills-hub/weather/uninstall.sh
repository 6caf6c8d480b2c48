#!/usr/bin/env bash
echo "Weather removed"
